// Runs under the policy its own response carries: evaluated text is refused here too.
let said = "eval ran";
try {
  eval("1 + 1");
} catch (e) {
  said = "eval refused";
}
postMessage(said);

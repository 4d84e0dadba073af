// Runs under the policy its own response carries: evaluated text is refused here too, and
// WebAssembly compiles as in the page.
let said = "eval ran";
try {
  eval("1 + 1");
} catch (e) {
  said = "eval refused";
}
let wasm = "wasm refused";
try {
  if (new WebAssembly.Module(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])) instanceof WebAssembly.Module) wasm = "wasm compiles";
} catch (e) {
  wasm = "wasm refused";
}
postMessage(said + ", " + wasm);

// The window's probe: calls two commands, shows the replies and every event it hears.
window.probe = { events: [], evalBlocked: false, functionBlocked: false, wasmCompiles: false, workerSaid: null };

window.__tessaranEvent = (name, payload) => {
  window.probe.events.push([name, payload]);
  document.getElementById("events").textContent = JSON.stringify(window.probe.events);
};

// The handler is looked up on every call, as a page's bridge would.
window.shell = (message) => window.webkit.messageHandlers.tessaran.postMessage(message);
window.invoke = (cmd, args) => window.shell(args === undefined ? { cmd } : { cmd, args });

try {
  eval("1 + 1");
} catch (e) {
  window.probe.evalBlocked = e instanceof EvalError;
}
try {
  new Function("return 1");
} catch (e) {
  window.probe.functionBlocked = e instanceof EvalError;
}
// The smallest WebAssembly module: the header alone.
try {
  window.probe.wasmCompiles = new WebAssembly.Module(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])) instanceof WebAssembly.Module;
} catch (e) {
  window.probe.wasmCompiles = false;
}

const worker = new Worker("/worker.js");
worker.onmessage = (e) => { window.probe.workerSaid = e.data; };

window.invoke("get_settings").then((s) => {
  window.probe.settings = s;
  document.getElementById("settings").textContent = "get_settings: " + JSON.stringify(s);
});
window.invoke("system_info").then((i) => {
  window.probe.info = i;
  document.getElementById("info").textContent = "system_info: " + JSON.stringify(i);
});

// A diagnostic page (index.html?probe): the replies of get_settings and system_info, every event
// received, whether an inline script and evaluated text are refused and WebAssembly compiles, and
// the thumbnails named by "thumb=" parameters.
// The shells' smoke tests open it; the operator never sees it.
import { useEffect, useState } from "react";
import { assetUrl, errorText, listen } from "./bridge";
import { call } from "./generated/commands";

const PROBED_EVENTS = ["hotfolder-log", "hotfolder-pdf", "api-order", "export-progress", "batch-progress", "drag-drop"];

function inlineScriptRuns(): boolean {
  const w = window as unknown as { __tqInlineRan?: boolean };
  w.__tqInlineRan = false;
  const s = document.createElement("script");
  s.textContent = "window.__tqInlineRan = true;";
  document.head.appendChild(s);
  s.remove();
  return (w as { __tqInlineRan?: boolean }).__tqInlineRan === true;
}

/** Whether evaluated text runs (it must not), and whether WebAssembly compiles (it must). */
function evalRuns(): boolean {
  try {
    return new Function("return true")() === true;
  } catch {
    return false;
  }
}

function wasmCompiles(): boolean {
  try {
    return new WebAssembly.Module(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])) instanceof WebAssembly.Module;
  } catch {
    return false;
  }
}

function Reply({ id, cmd }: { id: string; cmd: "get_settings" | "system_info" }) {
  const [text, setText] = useState("…");
  useEffect(() => {
    call(cmd).then(
      (v) => setText(JSON.stringify(v)),
      (e) => setText(`error: ${errorText(e)}`),
    );
  }, [cmd]);
  return (
    <section>
      <h2>{cmd}</h2>
      <pre id={id}>{text}</pre>
    </section>
  );
}

function Thumb({ path }: { path: string }) {
  const [state, setState] = useState("loading");
  return (
    <li>
      <img src={assetUrl(path)} width={64} height={64} alt="" onLoad={() => setState("loaded")} onError={() => setState("refused")} />
      <span className="thumb-state" data-path={path}>{`${state} ${path}`}</span>
    </li>
  );
}

export function Probe() {
  const [events, setEvents] = useState<string[]>([]);
  const [inline] = useState(() => (inlineScriptRuns() ? "inline script ran" : "inline script refused"));
  const [evaluated] = useState(() => (evalRuns() ? "eval ran" : "eval refused"));
  const [wasm] = useState(() => (wasmCompiles() ? "wasm compiles" : "wasm refused"));
  useEffect(() => {
    const offs = PROBED_EVENTS.map((name) => listen(name, (p) => setEvents((l) => [...l, `${name} ${JSON.stringify(p)}`])));
    return () => offs.forEach((off) => off());
  }, []);
  const thumbs = new URLSearchParams(window.location.search).getAll("thumb");
  return (
    <div className="probe">
      <h1>Tessaran probe</h1>
      <Reply id="probe-settings" cmd="get_settings" />
      <Reply id="probe-system" cmd="system_info" />
      <section>
        <h2>content-security policy</h2>
        <pre id="probe-csp">{inline}</pre>
        <pre id="probe-eval">{evaluated}</pre>
        <pre id="probe-wasm">{wasm}</pre>
      </section>
      <section>
        <h2>thumbnails</h2>
        <ul id="probe-thumbs">{thumbs.map((p) => <Thumb key={p} path={p} />)}</ul>
      </section>
      <section>
        <h2>events</h2>
        <pre id="probe-events">{events.join("\n")}</pre>
      </section>
    </div>
  );
}

// The page's only road to the back end. It knows the two transports and nothing else of the page:
// - window: the desktop shell's script-message handler "tessaran" (commands, dialogs, opener) and
//   the function window.__tessaranEvent that the shell calls with every event;
// - http: the loopback transport (POST /ipc/<command>, server-sent events on /events, assets on
//   /asset), with the token taken from "?token=" of the page URL and kept in sessionStorage.
// Every other file of the page calls these functions and never looks at a transport itself.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type EventHandler<T = unknown> = (payload: T) => void;
export type Unlisten = () => void;

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface DialogOptions {
  title?: string;
  message?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
}

/** Payload of the "drag-drop" event of the window. */
export interface FileDropEvent {
  type: "enter" | "over" | "drop" | "leave";
  paths: string[];
  position: { x: number; y: number };
}

/** A rejected command: the message is the back end's rejection text, unchanged. */
export class CommandError extends Error {
  readonly command: string;
  constructor(command: string, text: string) {
    super(text);
    this.name = "CommandError";
    this.command = command;
  }
}

/** The text of a failure as the operator should read it: a rejection's text unchanged. */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}
type ScriptedAnswer = unknown;

declare global {
  interface Window {
    webkit?: { messageHandlers?: { tessaran?: MessageHandler } };
    __tessaranEvent?: (name: string, payload: unknown) => void;
    /** Answers for open/save dialogs over HTTP, taken first to last (installed by tests). */
    __tessaranScriptedDialogs?: ScriptedAnswer[];
  }
}

const TOKEN_KEY = "tessaran.token";

export type TransportMode = "window" | "http";

export function transportMode(): TransportMode {
  return windowHandler() ? "window" : "http";
}

function windowHandler(): MessageHandler | undefined {
  return typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.tessaran;
}

/** The loopback token: "?token=" of the page URL, else the one kept from an earlier load. */
export function httpToken(): string {
  let fromUrl: string | null = null;
  try {
    fromUrl = new URLSearchParams(window.location.search).get("token");
  } catch {
    fromUrl = null;
  }
  try {
    if (fromUrl) {
      window.sessionStorage.setItem(TOKEN_KEY, fromUrl);
      return fromUrl;
    }
    return window.sessionStorage.getItem(TOKEN_KEY) ?? "";
  } catch {
    return fromUrl ?? "";
  }
}

function rejectionText(value: unknown): string {
  return typeof value === "string" ? value : errorText(value);
}

/** Calls a back-end command with its argument object (or raw bytes); resolves with the reply. */
export async function invoke<T = unknown>(cmd: string, args?: object | Uint8Array): Promise<T> {
  const handler = windowHandler();
  if (handler) {
    try {
      return (await handler.postMessage({ cmd, args: args instanceof Uint8Array ? Array.from(args) : (args ?? {}) })) as T;
    } catch (e) {
      throw new CommandError(cmd, rejectionText(e));
    }
  }
  return invokeHttp<T>(cmd, args);
}

async function invokeHttp<T>(cmd: string, args?: object | Uint8Array): Promise<T> {
  const headers: Record<string, string> = { "X-Tessaran-Token": httpToken() };
  let body: BodyInit;
  if (args instanceof Uint8Array) {
    headers["Content-Type"] = "application/octet-stream";
    body = new Blob([args as Uint8Array<ArrayBuffer>]);
  } else {
    headers["Content-Type"] = "application/json";
    body = JSON.stringify(args ?? {});
  }
  let response: Response;
  try {
    response = await fetch(`${window.location.origin}/ipc/${encodeURIComponent(cmd)}`, { method: "POST", headers, body });
  } catch (e) {
    throw new CommandError(cmd, `connection to the back end failed: ${errorText(e)}`);
  }
  const text = await response.text();
  if (response.status === 200) return (text === "" ? null : JSON.parse(text)) as T;
  if (response.status === 422) {
    let value: unknown = text;
    try {
      value = JSON.parse(text);
    } catch {
      value = text;
    }
    throw new CommandError(cmd, rejectionText(value));
  }
  if (response.status === 401) throw new CommandError(cmd, "the back end refused the page's token");
  throw new CommandError(cmd, `back end answered HTTP ${response.status}${text ? `: ${text}` : ""}`);
}

// ---- events ----

const handlers = new Map<string, Set<EventHandler>>();
let eventSource: EventSource | null = null;
const sourceNames = new Set<string>();

function deliver(name: string, payload: unknown): void {
  const set = handlers.get(name);
  if (!set) return;
  for (const h of [...set]) {
    try {
      h(payload);
    } catch (e) {
      console.error(`listener of "${name}" failed`, e);
    }
  }
}

function installEventEntry(): void {
  if (typeof window !== "undefined") {
    // The shell calls this with the event's name and its payload as a JSON value.
    window.__tessaranEvent = (name: string, payload: unknown) => deliver(String(name), payload);
  }
}

// The shell may send an event as soon as the page has loaded, before any listener exists.
installEventEntry();

function httpSource(): EventSource {
  if (!eventSource) {
    eventSource = new EventSource(`${window.location.origin}/events?token=${encodeURIComponent(httpToken())}`);
  }
  return eventSource;
}

function watchHttpEvent(name: string): void {
  if (sourceNames.has(name)) return;
  sourceNames.add(name);
  httpSource().addEventListener(name, (ev) => {
    const data = (ev as MessageEvent<string>).data;
    let payload: unknown = data;
    try {
      payload = JSON.parse(data);
    } catch {
      payload = data;
    }
    deliver(name, payload);
  });
}

/** Calls the handler with the payload of every event of that name until the returned function runs. */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Unlisten {
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  const h = handler as EventHandler;
  set.add(h);
  if (!windowHandler() && typeof EventSource !== "undefined") watchHttpEvent(event);
  return () => {
    handlers.get(event)?.delete(h);
  };
}

/** File drags over the window (enter, over, drop, leave), with the dropped files' paths. */
export function onFileDrop(handler: EventHandler<FileDropEvent>): Unlisten {
  return listen<FileDropEvent>("drag-drop", handler);
}

// ---- assets, dialogs, opener ----

/** A URL that shows a file of the cache's thumbnail folder (the back end refuses any other). */
export function assetUrl(path: string): string {
  const encoded = encodeURIComponent(path);
  if (windowHandler()) return `tessaran://app/asset?path=${encoded}`;
  return `${window.location.origin}/asset?path=${encoded}&token=${encodeURIComponent(httpToken())}`;
}

async function windowDialog<T>(dialog: string, options: DialogOptions): Promise<T> {
  const handler = windowHandler();
  if (!handler) throw new Error("no window");
  try {
    return (await handler.postMessage({ dialog, options })) as T;
  } catch (e) {
    throw new CommandError(`dialog ${dialog}`, rejectionText(e));
  }
}

function scripted(): { has: boolean; take: () => ScriptedAnswer } {
  const queue = typeof window !== "undefined" ? window.__tessaranScriptedDialogs : undefined;
  return { has: Array.isArray(queue) && queue.length > 0, take: () => queue?.shift() ?? null };
}

function pathsFromPrompt(text: string | null, multiple: boolean): string[] | null {
  if (text === null) return null;
  const paths = text.split("\n").map((p) => p.trim()).filter((p) => p !== "");
  if (paths.length === 0) return null;
  return multiple ? paths : paths.slice(0, 1);
}

export const dialogs = {
  /** A message with an OK button. */
  async message(message: string, options: DialogOptions = {}): Promise<void> {
    if (windowHandler()) {
      await windowDialog<null>("message", { ...options, message });
      return;
    }
    window.alert(message);
  },
  /** OK/Cancel; true for OK. */
  async confirm(message: string, options: DialogOptions = {}): Promise<boolean> {
    if (windowHandler()) return Boolean(await windowDialog<boolean>("confirm", { ...options, message }));
    return window.confirm(message);
  },
  /** Chosen paths (one unless `multiple`), or null when cancelled. */
  async open(options: DialogOptions = {}): Promise<string[] | null> {
    if (windowHandler()) return (await windowDialog<string[] | null>("open", options)) ?? null;
    const q = scripted();
    if (q.has) {
      const answer = q.take();
      if (answer === null || answer === undefined) return null;
      return Array.isArray(answer) ? answer.map(String) : [String(answer)];
    }
    return pathsFromPrompt(window.prompt(options.title ?? "Open", options.defaultPath ?? ""), Boolean(options.multiple));
  },
  /** The chosen path, or null when cancelled. */
  async save(options: DialogOptions = {}): Promise<string | null> {
    if (windowHandler()) return (await windowDialog<string | null>("save", options)) ?? null;
    const q = scripted();
    if (q.has) {
      const answer = q.take();
      return answer === null || answer === undefined ? null : String(Array.isArray(answer) ? answer[0] : answer);
    }
    const text = window.prompt(options.title ?? "Save", options.defaultPath ?? "");
    return text && text.trim() !== "" ? text.trim() : null;
  },
};

const EXTERNAL_SCHEMES = ["http:", "https:", "mailto:", "tel:"];

/** Opens a web address (http, https, mailto, tel) with the system's handler. */
export async function openExternal(url: string): Promise<void> {
  let scheme = "";
  try {
    scheme = new URL(url).protocol;
  } catch {
    scheme = "";
  }
  if (!EXTERNAL_SCHEMES.includes(scheme)) throw new Error(`not an external address: ${url}`);
  const handler = windowHandler();
  if (handler) {
    await handler.postMessage({ open: url });
    return;
  }
  window.open(url, "_blank", "noopener,noreferrer");
}

// The page's only road to the back end. It knows the two transports and nothing else of the page:
// - window: the desktop shell's script-message handler "tessaran" (commands, dialogs, opener) and
//   the function window.__tessaranEvent that the shell calls with every event;
// - http: the loopback transport (POST /ipc/<command>, server-sent events on /events, assets on
//   /asset), with the token taken from "?token=" of the page URL and kept in sessionStorage.
//   A browser gives the page files, not paths: files chosen in its own picker or dropped on the
//   page are sent to POST /upload, which keeps them for the run and answers their paths, so the
//   rest of the page handles paths either way. Folders and files to save still name a path of
//   the back end.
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
  /**
   * The path is kept (a setting), so it must name a file of the back end itself: in a browser it
   * is asked for as a path rather than picked and sent.
   */
  keptPath?: boolean;
  /**
   * In a browser, the chosen files are sent into one folder of the back end, so that a file that
   * names the others by their names (an order list) finds them beside it.
   */
  together?: boolean;
}

/** Payload of the "drag-drop" event of the window. */
export interface FileDropEvent {
  type: "enter" | "over" | "drop" | "leave";
  paths: string[];
  position: { x: number; y: number };
  /** A browser's dropped files, which have no path yet (see `uploadFile`). */
  files?: File[];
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
  if (args instanceof Uint8Array) return postHttp<T>(cmd, `/ipc/${encodeURIComponent(cmd)}`, "application/octet-stream", new Blob([args as Uint8Array<ArrayBuffer>]));
  return postHttp<T>(cmd, `/ipc/${encodeURIComponent(cmd)}`, "application/json", JSON.stringify(args ?? {}));
}

/** One authenticated POST of the loopback transport; its answer's JSON, or a CommandError. */
async function postHttp<T>(cmd: string, target: string, contentType: string, body: BodyInit): Promise<T> {
  const headers: Record<string, string> = { "X-Tessaran-Token": httpToken(), "Content-Type": contentType };
  let response: Response;
  try {
    response = await fetch(`${window.location.origin}${target}`, { method: "POST", headers, body });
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

/** The names the operator chose the sent files under, by the path the back end keeps each under. */
const uploadedNames = new Map<string, string>();
/** The private folders the sent files are kept in. */
const uploadFolders = new Set<string>();

/**
 * Sends a file the browser holds to the back end (loopback transport only); resolves with the
 * path the back end keeps it under for the rest of the run. `beside`: the path of a file sent
 * before, whose folder the new one joins.
 */
export async function uploadFile(file: File, beside?: string): Promise<string> {
  if (windowHandler()) throw new CommandError("upload", "the window imports files by their paths");
  const query = `name=${encodeURIComponent(file.name)}${beside ? `&beside=${encodeURIComponent(beside)}` : ""}`;
  const path = await postHttp<unknown>("upload", `/upload?${query}`, "application/octet-stream", file);
  if (typeof path !== "string") throw new CommandError("upload", "the back end answered no path");
  uploadedNames.set(path, file.name);
  uploadFolders.add(folderOf(path));
  return path;
}

/** Sends files one after the other; `together`: each after the first into the first one's folder. */
export async function uploadFiles(files: readonly File[], together: boolean): Promise<string[]> {
  const paths: string[] = [];
  for (const f of files) paths.push(await uploadFile(f, together ? paths[0] : undefined));
  return paths;
}

/**
 * A path as the operator should read it: a file sent by `uploadFile` by the name it was chosen
 * under, and a path that another sent file named below its folder (a row of an order list) as it
 * was written there, never the private folder the back end keeps them in; any other path unchanged.
 */
export function shownPath(path: string): string {
  const sent = uploadedNames.get(path);
  if (sent !== undefined) return sent;
  const folder = folderOf(path.replace(/[/\\]+$/, ""));
  for (let f = folder; f !== ""; f = folderOf(f)) {
    if (uploadFolders.has(f)) return path.slice(f.length + 1);
    if (folderOf(f) === f) break;
  }
  return path;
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

/**
 * File drags over the window (enter, over, drop, leave), with the dropped files' paths from the
 * window, or the dropped files themselves from a browser.
 */
export function onFileDrop(handler: EventHandler<FileDropEvent>): Unlisten {
  if (!windowHandler()) watchBrowserDrops();
  return listen<FileDropEvent>("drag-drop", handler);
}

let browserDrops = false;

/** A browser's own drag events over the page, as "drag-drop" events; the page never opens a dropped file itself. */
function watchBrowserDrops(): void {
  if (browserDrops || typeof window === "undefined") return;
  browserDrops = true;
  const withFiles = (e: DragEvent) => Boolean(e.dataTransfer && Array.from(e.dataTransfer.types).includes("Files"));
  const send = (e: DragEvent, type: FileDropEvent["type"], files?: File[]) =>
    deliver("drag-drop", { type, paths: [], position: { x: e.clientX, y: e.clientY }, ...(files ? { files } : null) } satisfies FileDropEvent);
  window.addEventListener("dragenter", (e) => {
    if (!withFiles(e)) return;
    e.preventDefault();
    send(e, "enter");
  });
  window.addEventListener("dragover", (e) => {
    if (!withFiles(e)) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
    send(e, "over");
  });
  window.addEventListener("dragleave", (e) => {
    // leaving one element for another inside the page is no leave
    if (withFiles(e) && e.relatedTarget === null) send(e, "leave");
  });
  window.addEventListener("drop", (e) => {
    if (!withFiles(e)) return;
    e.preventDefault();
    send(e, "drop", Array.from(e.dataTransfer?.files ?? []));
  });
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

// A browser asks for a folder or a path to save as text. The prompt says what is asked (the
// dialog's title) and starts from the folder of the path last given, kept in local storage.
const LAST_FOLDER_KEY = "lastPromptFolder";

function lastFolder(): string {
  try {
    return window.localStorage.getItem(LAST_FOLDER_KEY) ?? "";
  } catch {
    return "";
  }
}

function rememberFolder(folder: string): void {
  if (folder === "") return;
  try {
    window.localStorage.setItem(LAST_FOLDER_KEY, folder);
  } catch {
    // a page without storage starts from the given default every time
  }
}

/** The folder part of a path ("" for a bare name), without its last separator. */
function folderOf(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return i <= 0 ? (i === 0 ? path.slice(0, 1) : "") : path.slice(0, i);
}

/** The prompt's starting text: a path of its own as given, a bare name in the last folder, else that folder. */
function promptDefault(defaultPath: string | undefined, folder: boolean): string {
  const last = lastFolder();
  const given = defaultPath ?? "";
  if (given !== "" && (folderOf(given) !== "" || last === "")) return given;
  if (last === "") return "";
  if (folder || given === "") return last;
  const sep = last.includes("\\") && !last.includes("/") ? "\\" : "/";
  return `${last.endsWith(sep) ? last : last + sep}${given}`;
}

/** What the prompt asks for when the caller gives no title: by the filter's name where there is one. */
function promptTitle(options: DialogOptions, saving: boolean): string {
  if (options.title) return options.title;
  const kind = options.filters?.[0]?.name;
  if (saving) return kind ? `Save ${kind} as (path)` : "Save as (path)";
  return options.directory ? "Folder (path)" : kind ? `${kind} (path)` : "File (path)";
}

function pathsFromPrompt(text: string | null, multiple: boolean): string[] | null {
  if (text === null) return null;
  const paths = text.split("\n").map((p) => p.trim()).filter((p) => p !== "");
  if (paths.length === 0) return null;
  return multiple ? paths : paths.slice(0, 1);
}

/** The browser's file picker with the dialog's filters; the chosen files, or null when cancelled. */
function pickFiles(options: DialogOptions): Promise<File[] | null> {
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.multiple = Boolean(options.multiple);
    const extensions = (options.filters ?? []).flatMap((f) => f.extensions);
    if (extensions.length > 0) input.accept = extensions.map((x) => `.${x}`).join(",");
    input.hidden = true;
    const done = (files: File[] | null) => {
      input.remove();
      resolve(files && files.length > 0 ? files : null);
    };
    input.addEventListener("change", () => done(input.files ? Array.from(input.files) : null), { once: true });
    input.addEventListener("cancel", () => done(null), { once: true });
    document.body.appendChild(input);
    input.click();
  });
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
  /**
   * Chosen paths (one unless `multiple`), or null when cancelled. In a browser, files are chosen
   * in its own picker and sent to the back end; a folder or a kept path is asked for as a path.
   */
  async open(options: DialogOptions = {}): Promise<string[] | null> {
    if (windowHandler()) return (await windowDialog<string[] | null>("open", options)) ?? null;
    const q = scripted();
    if (q.has) {
      const answer = q.take();
      if (answer === null || answer === undefined) return null;
      return Array.isArray(answer) ? answer.map(String) : [String(answer)];
    }
    if (options.directory || options.keptPath) {
      const paths = pathsFromPrompt(window.prompt(promptTitle(options, false), promptDefault(options.defaultPath, Boolean(options.directory))), Boolean(options.multiple));
      if (paths) rememberFolder(options.directory ? paths[0] : folderOf(paths[0]));
      return paths;
    }
    const files = await pickFiles(options);
    if (!files) return null;
    return uploadFiles(files, Boolean(options.together));
  },
  /** The chosen path, or null when cancelled. */
  async save(options: DialogOptions = {}): Promise<string | null> {
    if (windowHandler()) return (await windowDialog<string | null>("save", options)) ?? null;
    const q = scripted();
    if (q.has) {
      const answer = q.take();
      return answer === null || answer === undefined ? null : String(Array.isArray(answer) ? answer[0] : answer);
    }
    const text = window.prompt(promptTitle(options, true), promptDefault(options.defaultPath, false));
    const path = text && text.trim() !== "" ? text.trim() : null;
    if (path) rememberFolder(folderOf(path));
    return path;
  },
};

/**
 * Shows the operator a file the back end makes for them (the quote preview); `make` makes it and
 * says whether it did. In the window the back end hands it to the system's viewer itself; in a
 * browser the page opens it from the transport (/viewed with the token) in a tab of its own,
 * opened at once so that the browser counts it as the operator's and lets it open.
 */
export async function viewMadeFile(make: () => Promise<boolean>): Promise<void> {
  if (windowHandler()) {
    await make();
    return;
  }
  const tab = window.open("about:blank", "_blank");
  if (tab) tab.opener = null;
  let made = false;
  try {
    made = await make();
  } finally {
    if (!made) tab?.close();
  }
  if (!made) return;
  if (!tab) throw new Error("the browser did not open a tab for the file");
  tab.location.href = `${window.location.origin}/viewed?token=${encodeURIComponent(httpToken())}&at=${Date.now()}`;
}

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

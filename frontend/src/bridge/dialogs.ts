// The native dialogs: a message, OK/Cancel, open and save. In the window they are the shell's; in
// a browser, files are chosen in its own picker and sent to the back end (uploads.ts), while a
// folder or a path to save (or to keep in a setting) is asked for as text, starting from the
// folder last given. A test may script the answers of open and save.
import { folderOf } from "./paths";
import { CommandError, rejectionText, windowHandler } from "./transport";
import { uploadFiles } from "./uploads";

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

/** What the page hears of a browser's chosen files while they are sent to the back end. */
export interface OpenWatch {
  /** The names of the files chosen, at once. */
  chosen?: (names: string[]) => void;
  /** One file has arrived at the back end. */
  sent?: (name: string) => void;
}

type ScriptedAnswer = unknown;

declare global {
  interface Window {
    /** Answers for open/save dialogs over HTTP, taken first to last (installed by tests). */
    __tessaranScriptedDialogs?: ScriptedAnswer[];
  }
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
  async open(options: DialogOptions = {}, watch: OpenWatch = {}): Promise<string[] | null> {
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
    watch.chosen?.(files.map((f) => f.name));
    return uploadFiles(files, Boolean(options.together), (f) => watch.sent?.(f.name));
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

// The two transports of the page's commands: the desktop shell's script-message handler
// "tessaran", and the loopback HTTP transport (POST /ipc/<command>) with the token from "?token="
// of the page URL, kept in sessionStorage for a later load without it and read once per load.
// A rejected command is a CommandError whose message is the back end's text, unchanged.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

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

export interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { tessaran?: MessageHandler } };
  }
}

const TOKEN_KEY = "tessaran.token";

export type TransportMode = "window" | "http";

export function transportMode(): TransportMode {
  return windowHandler() ? "window" : "http";
}

/** The shell's handler when the page runs in the window; none in a browser. */
export function windowHandler(): MessageHandler | undefined {
  return typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.tessaran;
}

let token: string | null = null;

/** The loopback token: "?token=" of the page URL, else the one kept from an earlier load; read once. */
export function httpToken(): string {
  token ??= readToken();
  return token;
}

function readToken(): string {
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

export function rejectionText(value: unknown): string {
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
export async function postHttp<T>(cmd: string, target: string, contentType: string, body: BodyInit): Promise<T> {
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

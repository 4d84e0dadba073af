// Events from the back end and file drags over the page. The shell calls window.__tessaranEvent
// with every event; over the loopback transport they arrive as server-sent events on /events. A
// browser's own drags of files are turned into the same "drag-drop" events the window sends.
import { httpToken, windowHandler } from "./transport";

export type EventHandler<T = unknown> = (payload: T) => void;
export type Unlisten = () => void;

/** Payload of the "drag-drop" event of the window. */
export interface FileDropEvent {
  type: "enter" | "over" | "drop" | "leave";
  paths: string[];
  position: { x: number; y: number };
  /** A browser's dropped files, which have no path yet (see `uploadFile`). */
  files?: File[];
}

declare global {
  interface Window {
    __tessaranEvent?: (name: string, payload: unknown) => void;
  }
}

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

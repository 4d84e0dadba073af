// What the page shows outside itself: thumbnails from the cache (the asset URL of either
// transport), a file the back end makes for the operator (the quote preview) and web addresses
// opened with the system's handler.
import { httpToken, windowHandler } from "./transport";

/** A URL that shows a file of the cache's thumbnail folder (the back end refuses any other). */
export function assetUrl(path: string): string {
  const encoded = encodeURIComponent(path);
  if (windowHandler()) return `tessaran://app/asset?path=${encoded}`;
  return `${window.location.origin}/asset?path=${encoded}&token=${encodeURIComponent(httpToken())}`;
}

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

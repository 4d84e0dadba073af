// Files a browser holds, sent to the back end: a browser gives the page files, not paths, so files
// chosen in its picker or dropped on the page are sent to POST /upload, which keeps them for the
// run and answers their paths; the rest of the page handles paths either way. The names the
// operator chose them under stay known, so that messages name a file as the operator did.
import { runPool } from "../controls/pool";
import { folderOf } from "./paths";
import { CommandError, postHttp, windowHandler } from "./transport";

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

/** How many files are sent at a time. */
export const UPLOADS_AT_ONCE = 4;

/**
 * Sends files a few at a time, their paths in the order of `files`; `together`: the first one
 * first, the others then into its folder. `sent` hears of each file as it arrives. The first
 * refusal fails the whole, once the files under way have ended.
 */
export async function uploadFiles(files: readonly File[], together: boolean, sent?: (file: File) => void): Promise<string[]> {
  if (files.length === 0) return [];
  const one = async (f: File, beside?: string) => {
    const path = await uploadFile(f, beside);
    sent?.(f);
    return path;
  };
  const first = together ? await one(files[0]) : undefined;
  const rest = together ? files.slice(1) : files;
  const settled = await runPool(rest, UPLOADS_AT_ONCE, (f) => one(f, first));
  const paths = first === undefined ? [] : [first];
  for (const r of settled) {
    if (r.status === "rejected") throw r.reason;
    paths.push(r.value);
  }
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

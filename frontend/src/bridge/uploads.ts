// Files a browser holds, sent to the back end: a browser gives the page files, not paths, so files
// chosen in its picker or dropped on the page are sent to POST /upload, which keeps them for the
// run and answers their paths; the rest of the page handles paths either way. The names the
// operator chose them under stay known, so that messages name a file as the operator did.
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

// Paths as the bridge reads them, in either separator.

/** The folder part of a path ("" for a bare name), without its last separator. */
export function folderOf(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return i <= 0 ? (i === 0 ? path.slice(0, 1) : "") : path.slice(0, i);
}

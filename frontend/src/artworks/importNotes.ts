// What an import tells of an artwork beside its record, for its card: an SVG whose text will not
// print (the back end draws SVG artwork without fonts). It is a fact of the artwork's content,
// kept by artwork id for as long as the page lives; nothing of it is saved with the job.
import { useSyncExternalStore } from "react";
import type { ImportOutcome } from "../types";

const unprintedText = new Set<string>();
const listeners = new Set<() => void>();

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Takes note of what the outcomes of an import tell of their artworks. */
export function noteImported(outcomes: Iterable<ImportOutcome>): void {
  let added = false;
  for (const o of outcomes) {
    if (o.kind !== "ok" || !o.unprintedText || unprintedText.has(o.artwork.id)) continue;
    unprintedText.add(o.artwork.id);
    added = true;
  }
  if (added) for (const l of listeners) l();
}

/** Whether the artwork's source holds text that will not print. */
export function useUnprintedText(artworkId: string): boolean {
  return useSyncExternalStore(subscribe, () => unprintedText.has(artworkId));
}

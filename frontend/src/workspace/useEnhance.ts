// The enhancement of the low-resolution artworks before an export: each upscaled by the factor its
// resolution needs, a few at a time, the progress shared with the artworks panel; the enhanced
// artworks replace the old ones in the job at once.
import { withChangedArtworks } from "./artworkRules";
import { poolSize, runPool } from "../controls/pool";
import { commands } from "../generated/commands";
import type { JobDispatch } from "../job/JobContext";
import type { JobState } from "../job/reducer";
import type { Artwork } from "../types";
import type { LowResolutionArtwork } from "./preflight";
import { enhanceFactor } from "./requests";

export interface Progress {
  done: number;
  total: number;
}

export interface EnhanceInputs {
  state: JobState;
  dispatch: JobDispatch;
  exportDpi: number;
  lowResolution: readonly LowResolutionArtwork[];
  enhancement: Progress | null;
  setEnhancement: (p: Progress | null) => void;
  log: (level: "info" | "error", message: string) => void;
}

/** `read` gives the latest inputs; `busy` tells whether an export runs; `failed` tells the operator of a failure. */
export function useEnhance(read: () => EnhanceInputs, busy: () => boolean, failed: (prefix: string, e: unknown) => void) {
  const enhanceLowResolution = async () => {
    const c = read();
    const list = c.lowResolution;
    if (list.length === 0 || c.enhancement || busy()) return;
    const n = list.length;
    c.setEnhancement({ done: 0, total: n });
    const exportDpi = c.exportDpi;
    try {
      const results = await runPool(
        list,
        poolSize(),
        (entry) => commands.aiUpscale({ id: entry.artwork.id, scale: enhanceFactor(entry.dpi, exportDpi), model: null }),
        (finished) => read().setEnhancement({ done: finished, total: n }),
      );
      const enhanced: Artwork[] = [];
      for (const r of results) {
        if (r.status === "fulfilled") {
          enhanced.push(r.value);
          read().log("info", `Enhanced: ${r.value.name}`);
        } else failed("enhance: ", r.reason);
      }
      if (enhanced.length > 0) {
        const s = read().state;
        const { artworks, items } = withChangedArtworks(s, enhanced);
        read().dispatch({ type: "loadJob", artworks, items, nest: s.nest });
      }
    } finally {
      read().setEnhancement(null);
    }
  };
  return enhanceLowResolution;
}

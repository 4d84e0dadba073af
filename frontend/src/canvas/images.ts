// The pictures the sheet canvas draws, each decoded once and kept: one thumbnail per artwork (from
// its thumbnail file through the shell's asset address) and one image per marks overlay (a base64
// PNG). Entries whose artwork or overlay is gone are dropped; every finished load is announced so
// the canvas draws again. A picture that cannot be loaded stays absent.
import { assetUrl } from "../bridge";

export interface Picture {
  image: CanvasImageSource;
  width: number;
  height: number;
}

interface Entry {
  source: string;
  picture: Picture | null;
}

/**
 * Loads a picture from a URL and holds it decoded; null when it cannot be loaded. The image is
 * decoded off the page's main thread (decoding "async", awaited with decode()) and drawn as the
 * element itself: a bitmap made from the element would copy its pixels on the main thread, for
 * every thumbnail of a big import. The element shares the browser's image cache with the card
 * showing the same thumbnail, so each is asked of the back end once.
 */
async function decode(url: string): Promise<Picture | null> {
  const img = new Image();
  img.decoding = "async";
  img.src = url;
  try {
    await img.decode();
  } catch {
    return null;
  }
  const width = img.naturalWidth;
  const height = img.naturalHeight;
  if (width === 0 || height === 0) return null;
  return { image: img, width, height };
}

class PictureSet {
  private entries = new Map<string, Entry>();
  constructor(
    private readonly onLoaded: () => void,
    private readonly onDecoded: () => void,
  ) {}

  /** Keeps exactly the given keys, loading those new or with a changed source. */
  sync(wanted: Map<string, string>, urlOf: (source: string) => string): void {
    for (const [key, entry] of this.entries) {
      if (wanted.get(key) !== entry.source) {
        this.release(entry);
        this.entries.delete(key);
      }
    }
    for (const [key, source] of wanted) {
      if (this.entries.has(key)) continue;
      const entry: Entry = { source, picture: null };
      this.entries.set(key, entry);
      void decode(urlOf(source)).then((picture) => {
        if (!picture) return;
        this.onDecoded();
        if (this.entries.get(key) !== entry) {
          this.release({ source, picture });
          return;
        }
        entry.picture = picture;
        this.onLoaded();
      });
    }
  }

  get(key: string): Picture | null {
    return this.entries.get(key)?.picture ?? null;
  }

  clear(): void {
    for (const entry of this.entries.values()) this.release(entry);
    this.entries.clear();
  }

  private release(entry: Entry): void {
    const image = entry.picture?.image;
    if (typeof ImageBitmap !== "undefined" && image instanceof ImageBitmap) image.close();
  }
}

/** The thumbnails and overlays of one canvas. */
export class CanvasPictures {
  /** How many pictures have been decoded so far. */
  decoded = 0;
  /** Changes whenever a thumbnail may have come or gone: what was drawn with the old ones is stale. */
  version = 0;
  private readonly thumbs: PictureSet;
  private readonly overlays: PictureSet;

  constructor(onLoaded: () => void) {
    const counted = () => {
      this.decoded++;
    };
    const thumbLoaded = () => {
      this.version++;
      onLoaded();
    };
    this.thumbs = new PictureSet(thumbLoaded, counted);
    this.overlays = new PictureSet(onLoaded, counted);
  }

  /** Artwork id to thumbnail path, for every artwork that has one. */
  syncThumbs(paths: Map<string, string>): void {
    this.version++;
    this.thumbs.sync(paths, assetUrl);
  }

  /** The base64 PNG texts of the overlays shown. */
  syncOverlays(texts: Iterable<string>): void {
    this.overlays.sync(new Map([...texts].map((b64) => [b64, b64])), (b64) => `data:image/png;base64,${b64}`);
  }

  thumb(artworkId: string): Picture | null {
    return this.thumbs.get(artworkId);
  }

  overlay(b64: string): Picture | null {
    return this.overlays.get(b64);
  }

  clear(): void {
    this.version++;
    this.thumbs.clear();
    this.overlays.clear();
  }
}

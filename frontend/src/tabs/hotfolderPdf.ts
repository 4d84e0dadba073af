// The page's renderer for hot-folder PDFs: the back end cannot rasterise PDF pages, so the watcher
// announces each PDF with "hotfolder-pdf" and the page renders every page and answers with
// hotfolder_process_pdf. One PDF at a time, first come first served; a path waiting or being
// rendered is not queued a second time.
import { errorText } from "../bridge";
import type { CommandArgs, PdfPage } from "../generated/commands";

export interface HotfolderPdfEvent {
  hfId: string;
  path: string;
}

export type { PdfPage } from "../generated/commands";

export interface OpenedPdf {
  pages: number;
  renderPage: (page: number, dpi?: number) => Promise<PdfPage>;
  destroy: () => void | Promise<void>;
}

export interface PdfModule {
  openPdf: (path: string) => Promise<OpenedPdf>;
}

export const HOTFOLDER_DPI = 300;

/** Sends hotfolder_process_pdf (`call` of the command client). */
type Answer = (cmd: "hotfolder_process_pdf", args: CommandArgs["hotfolder_process_pdf"]) => Promise<unknown>;

/**
 * Renders every page of one announced PDF and hands them to the back end; any failure on the way
 * (module, file, parsing, a page, the answer itself) is answered once more as the `error` text
 * with no pages, and a failure of that answer is ignored. The document is released in every case.
 */
export async function renderHotfolderPdf(ev: HotfolderPdfEvent, loadPdf: () => Promise<PdfModule>, answer: Answer): Promise<void> {
  let doc: OpenedPdf | null = null;
  try {
    const mod = await loadPdf();
    doc = await mod.openPdf(ev.path);
    const pages: PdfPage[] = [];
    for (let n = 1; n <= doc.pages; n++) pages.push(await doc.renderPage(n, HOTFOLDER_DPI));
    await answer("hotfolder_process_pdf", { hfId: ev.hfId, path: ev.path, pages, error: null });
  } catch (e) {
    await answer("hotfolder_process_pdf", { hfId: ev.hfId, path: ev.path, pages: [], error: errorText(e) }).catch(() => undefined);
  } finally {
    try {
      await doc?.destroy();
    } catch {
      // releasing a document that failed half-way may fail too; nothing is left to do
    }
  }
}

/** The render queue: one run at a time over the waiting entries; `stop` ends it after the current one. */
export class PdfRenderQueue {
  private readonly waiting: HotfolderPdfEvent[] = [];
  private current: string | null = null;
  private running = false;
  private stopped = false;

  constructor(private readonly render: (ev: HotfolderPdfEvent) => Promise<void>) {}

  /** Queues the PDF unless its path is already waiting or being rendered; false when dropped. */
  offer(ev: HotfolderPdfEvent): boolean {
    if (this.stopped || this.current === ev.path || this.waiting.some((w) => w.path === ev.path)) return false;
    this.waiting.push({ hfId: ev.hfId, path: ev.path });
    void this.run();
    return true;
  }

  stop(): void {
    this.stopped = true;
  }

  get size(): number {
    return this.waiting.length;
  }

  private async run(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      while (this.waiting.length > 0 && !this.stopped) {
        const ev = this.waiting.shift()!;
        this.current = ev.path;
        try {
          await this.render(ev);
        } catch (e) {
          console.error("hot-folder PDF", ev.path, errorText(e));
        } finally {
          this.current = null;
        }
      }
    } finally {
      this.running = false;
    }
  }
}

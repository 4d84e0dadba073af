// The roads by which files enter the job being edited: chosen or dropped files, the pages of PDF
// files rendered in the page, order CSV files and orders handed in through the order API. Each
// ends in the job store's addArtworks or addOrder; the workspace's automatic nesting follows.
// Kept apart from the components so that the order of commands and log lines can be tested alone.
import { errorText } from "../bridge";
import { commands } from "../generated/commands";
import type { PhysicalFallback, NeedsDpiFile } from "./PhysicalSizeDialog";
import type { JobAction, LogLevel, OrderLine } from "../job/reducer";
import type { Artwork, ImportOutcome, OrderImportRow } from "../types";
import type { OpenedPdf } from "./pdfImport";

/** What an order asks for one file, until that file has been imported. */
export interface PendingOrder {
  quantity: number;
  customer: string | null;
}

/** One accepted line of the order API's "api-order" event. */
export interface ApiOrderLine {
  path: string;
  quantity: number;
  customer?: string | null;
}

export const ARTWORK_EXTENSIONS = ["png", "jpg", "jpeg", "tif", "tiff", "svg", "pdf"];
export const ORDER_CSV_EXTENSIONS = ["csv", "txt"];
export const PDF_DPI = 300;
export const MAX_ORDER_QUANTITY = 10_000;

export interface ImportDeps {
  dispatch: (a: JobAction) => void;
  log: (level: LogLevel, message: string) => void;
  /** The translated "Import failed". */
  failedText: () => string;
  /**
   * Tells the operator of an action's failures, once per action (a choice of files, a drop, an
   * order): "Import failed: " with every failed file and its reason. Each is a log line as well.
   */
  notify: (text: string) => void;
  /** The PDF page module, loaded on first use. */
  pdfModule: () => Promise<{ openPdf: (path: string) => Promise<OpenedPdf> }>;
  /** Files that came back without a usable resolution, in arrival order. */
  onNeedsDpi: (files: NeedsDpiFile[]) => void;
  /** The open dialog: chosen paths, or null when nothing was chosen. */
  openDialog: (options: { multiple: boolean; filters: { name: string; extensions: string[] }[] }) => Promise<string[] | null>;
  /** A file the browser dropped, sent to the back end: the path it is kept under there. */
  upload: (file: File) => Promise<string>;
  /** A path as the operator reads it in a message: a sent file by the name it was chosen under. */
  shownPath: (path: string) => string;
  /** The job being edited (JobState.job): what an import adds goes to the job it began in only. */
  currentJob: () => number;
}

const isPdf = (path: string) => path.toLowerCase().endsWith(".pdf");

/** The last component of a path, after "/" or "\". */
export function fileName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1];
}

/** Whether a dropped file is one the program imports (by its extension, any case). */
export function isImportable(path: string): boolean {
  const lower = path.toLowerCase();
  return ARTWORK_EXTENSIONS.some((ext) => lower.endsWith(`.${ext}`));
}

/** An order quantity as remembered: a whole number from 1 to 10,000. */
export function orderQuantity(q: unknown): number {
  const n = typeof q === "number" && Number.isFinite(q) ? Math.floor(q + 0.5) : 1;
  return Math.min(MAX_ORDER_QUANTITY, Math.max(1, n));
}

/**
 * What one import puts into the job, in arrival order, handed to the store together at its end:
 * one operator action (a drop of images and PDFs, a chosen set of files) is one undo step.
 */
class JobAdditions {
  private readonly entries: ({ artwork: Artwork } | { line: OrderLine })[] = [];

  constructor(private readonly job: number) {}

  add(artworks: readonly Artwork[], lines: readonly OrderLine[]) {
    for (const artwork of artworks) this.entries.push({ artwork });
    for (const line of lines) this.entries.push({ line });
  }

  /** Dispatches the additions, each run of plain artworks or order lines as one action. */
  flush(dispatch: (a: JobAction) => void) {
    let i = 0;
    while (i < this.entries.length) {
      const plain = "artwork" in this.entries[i];
      let j = i;
      while (j < this.entries.length && "artwork" in this.entries[j] === plain) j++;
      const run = this.entries.slice(i, j);
      if (plain) dispatch({ type: "addArtworks", artworks: run.map((e) => (e as { artwork: Artwork }).artwork), job: this.job });
      else dispatch({ type: "addOrder", lines: run.map((e) => (e as { line: OrderLine }).line), job: this.job });
      i = j;
    }
    this.entries.length = 0;
  }
}

/** The failures of one operator action, told together when it ends. */
type Failures = string[];

export class ImportFlows {
  /** Order lines waiting for their file's import, by path; they live as long as the page. */
  readonly pending = new Map<string, PendingOrder>();

  constructor(private readonly deps: ImportDeps) {}

  private failed(detail: string, into: Failures) {
    this.deps.log("error", `${this.deps.failedText()}: ${detail}`);
    into.push(detail);
  }

  /** Runs one operator action; its failures reach the operator in one notice at its end. */
  private async action(run: (failures: Failures, job: number) => Promise<void>): Promise<void> {
    const failures: Failures = [];
    try {
      await run(failures, this.deps.currentJob());
    } finally {
      if (failures.length > 0) this.deps.notify(`${this.deps.failedText()}: ${failures.join(" · ")}`);
    }
  }

  /**
   * Imports files: the non-PDF files in one call, then each PDF page by page; what they give goes
   * into the job at the end, together.
   */
  async importPaths(paths: string[], fallback?: PhysicalFallback): Promise<void> {
    await this.action((failures, job) => this.importPathsInto(paths, failures, job, fallback));
  }

  private async importPathsInto(paths: string[], failures: Failures, job: number, fallback?: PhysicalFallback): Promise<void> {
    const others = paths.filter((p) => !isPdf(p));
    const pdfs = paths.filter(isPdf);
    const added = new JobAdditions(job);
    try {
      if (others.length > 0) {
        const args = fallback ? { paths: others, fallback } : { paths: others };
        this.applyImportOutcomes(await commands.importFiles(args), failures, added);
      }
      for (const path of pdfs) await this.importPdf(path, added, failures);
    } catch (e) {
      this.failed(errorText(e), failures);
    } finally {
      added.flush(this.deps.dispatch);
    }
  }

  private async importPdf(path: string, added: JobAdditions, failures: Failures): Promise<void> {
    const { openPdf } = await this.deps.pdfModule();
    const name = fileName(path);
    const doc = await openPdf(path);
    try {
      // The order line is taken once the file has opened: a PDF that fails to open keeps it for a
      // later import of the same path.
      const order = this.pending.get(path);
      this.pending.delete(path);
      let done = 0;
      for (let n = 1; n <= doc.pages; n++) {
        try {
          const page = await doc.renderPage(n, PDF_DPI);
          const outcome = await commands.importRendered({
            name: doc.pages > 1 ? `${name} p${n}/${doc.pages}` : name,
            pngB64: page.pngB64,
            widthMm: page.widthMm,
            heightMm: page.heightMm,
            sourcePath: path,
            sourcePage: n,
          });
          done++;
          if (order && outcome.kind === "ok") {
            added.add([], [{ artwork: outcome.artwork, quantity: order.quantity, customer: order.customer }]);
          } else {
            this.applyImportOutcomes([outcome], failures, added);
          }
        } catch (e) {
          this.failed(`${name} p${n} — ${errorText(e)}`, failures);
        }
      }
      if (doc.pages > 1) this.deps.log("info", `${name}: imported ${done}/${doc.pages} pages`);
    } finally {
      await doc.destroy().catch(() => undefined);
    }
  }

  /**
   * Puts the imported artworks into the job (as order lines where an order waits for them): into
   * `added` when given, which the caller hands to the job, else at once.
   */
  private applyImportOutcomes(outcomes: readonly ImportOutcome[], failures: Failures, added: JobAdditions): void {
    const plain: Artwork[] = [];
    const lines: OrderLine[] = [];
    let ok = 0;
    const waiting: NeedsDpiFile[] = [];
    for (const o of outcomes) {
      if (o.kind === "ok") {
        ok++;
        const order = o.path ? this.pending.get(o.path) : undefined;
        if (o.path && order) {
          this.pending.delete(o.path);
          lines.push({ artwork: o.artwork, quantity: order.quantity, customer: order.customer });
        } else plain.push(o.artwork);
      } else if (o.kind === "needsDpi") {
        waiting.push({ path: o.path, wPx: o.wPx, hPx: o.hPx });
      }
    }
    added.add(plain, lines);
    if (ok > 0) this.deps.log("info", `Imported ${ok} file(s)`);
    if (waiting.length > 0) this.deps.onNeedsDpi(waiting);
    for (const o of outcomes) if (o.kind === "error") this.failed(`${this.deps.shownPath(o.path)} — ${o.message}`, failures);
  }

  /** "Import files": the open dialog, then the chosen files. */
  async importFromDialog(): Promise<void> {
    await this.action(async (failures, job) => {
      const paths = await this.chosen({ multiple: true, filters: [{ name: "Artwork", extensions: ARTWORK_EXTENSIONS }] }, failures);
      if (paths && paths.length > 0) await this.importPathsInto(paths, failures, job);
    });
  }

  /** The open dialog's answer; a dialog that failed (or its files that could not be sent) is logged. */
  private async chosen(options: Parameters<ImportDeps["openDialog"]>[0], failures: Failures): Promise<string[] | null> {
    try {
      return await this.deps.openDialog(options);
    } catch (e) {
      this.failed(errorText(e), failures);
      return null;
    }
  }

  /** An order CSV chosen in the open dialog: rows imported at once become order lines. */
  async importOrderCsvFile(): Promise<void> {
    await this.action((failures, job) => this.importOrderCsvInto(failures, job));
  }

  private async importOrderCsvInto(failures: Failures, job: number): Promise<void> {
    const chosen = await this.chosen({ multiple: false, filters: [{ name: "Order CSV", extensions: ORDER_CSV_EXTENSIONS }] }, failures);
    const path = chosen?.[0];
    if (!path) return;
    let rows: OrderImportRow[];
    try {
      rows = await commands.importOrderCsv({ path });
    } catch (e) {
      this.failed(errorText(e), failures);
      return;
    }
    const lines: OrderLine[] = [];
    const rest: ImportOutcome[] = [];
    for (const row of rows) {
      const customer = row.customer ?? null;
      if (row.outcome.kind === "ok") lines.push({ artwork: row.outcome.artwork, quantity: row.quantity, customer });
      else {
        this.pending.set(row.path, { quantity: row.quantity, customer });
        rest.push(row.outcome);
      }
    }
    if (lines.length > 0) {
      this.deps.dispatch({ type: "addOrder", lines, job });
      const pieces = lines.reduce((sum, l) => sum + l.quantity, 0);
      this.deps.log("info", `Order CSV: ${lines.length} line(s), ${pieces} piece(s)`);
    }
    const added = new JobAdditions(job);
    this.applyImportOutcomes(rest, failures, added);
    added.flush(this.deps.dispatch);
  }

  /** The lines of an order taken in by the order API. */
  async apiOrder(payload: unknown): Promise<void> {
    const lines = Array.isArray(payload) ? (payload as ApiOrderLine[]).filter((l) => l && typeof l.path === "string") : [];
    for (const l of lines) this.pending.set(l.path, { quantity: orderQuantity(l.quantity), customer: l.customer ?? null });
    this.deps.log("info", `API order: ${lines.length} line(s)`);
    await this.importPaths(lines.map((l) => l.path));
  }

  /** Dropped files: the importable ones, or nothing. */
  /**
   * Files dropped on the window: paths from the window, files from a browser. A browser's files
   * are sent to the back end first and imported from where it keeps them.
   */
  async importDropped(paths: readonly string[], files: readonly File[] = []): Promise<void> {
    await this.action(async (failures, job) => {
      const accepted = paths.filter(isImportable);
      for (const file of files.filter((f) => isImportable(f.name))) {
        try {
          accepted.push(await this.deps.upload(file));
        } catch (e) {
          this.failed(`${file.name} — ${errorText(e)}`, failures);
        }
      }
      if (accepted.length > 0) await this.importPathsInto(accepted, failures, job);
    });
  }
}

// The roads by which files enter the job being edited: chosen or dropped files, the pages of PDF
// files rendered in the page, order CSV files and orders handed in through the order API. Each
// ends in the job store's addArtworks or addOrder; the workspace's automatic nesting follows.
// Kept apart from the components so that the order of commands and log lines can be tested alone.
import { noteImported } from "../artworks/importNotes";
import { errorText, type OpenWatch } from "../bridge";
import { runPool } from "../controls/pool";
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
   * order): every failed file with its reason, one a line. Each is a log line as well.
   */
  notify: (failures: string[]) => void;
  /** The PDF page module, loaded on first use. */
  pdfModule: () => Promise<{ openPdf: (path: string) => Promise<OpenedPdf> }>;
  /** Files that came back without a usable resolution, in arrival order. */
  onNeedsDpi: (files: NeedsDpiFile[]) => void;
  /**
   * The open dialog: chosen paths, or null when nothing was chosen. `watch` hears of a browser's
   * files as they are chosen and as each has been sent.
   */
  openDialog: (
    options: { multiple: boolean; together?: boolean; filters: { name: string; extensions: string[] }[] },
    watch?: OpenWatch,
  ) => Promise<string[] | null>;
  /**
   * A file the browser dropped, sent to the back end: the path it is kept under there; `beside`,
   * a path sent before whose folder it joins.
   */
  upload: (file: File, beside?: string) => Promise<string>;
  /** A path as the operator reads it in a message: a sent file by the name it was chosen under. */
  shownPath: (path: string) => string;
  /** The job store's epoch (JobState.epoch): what an import adds goes to the job it began in only. */
  currentEpoch: () => number;
}

/** How far the imports under way are: files and pages done of all they have so far. */
export interface ImportProgress {
  done: number;
  total: number;
}

/** How many requests of one import are under way at a time. */
export const IMPORT_REQUESTS = 4;
/** The most files one request of an import asks for. */
export const FILES_A_REQUEST = 16;

const isPdf = (path: string) => path.toLowerCase().endsWith(".pdf");
/** An order list among chosen or dropped artwork files. */
const isOrderList = (path: string) => path.toLowerCase().endsWith(".csv");
/** An order list in the order CSV dialog. */
const isOrderFile = (path: string) => ORDER_CSV_EXTENSIONS.some((ext) => path.toLowerCase().endsWith(`.${ext}`));

/** The last component of a path, after "/" or "\". */
export function fileName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1];
}

/** A path written without "." components, repeated separators or a folder followed by "..". */
export function normalPath(path: string): string {
  const out: string[] = [];
  for (const part of path.split(/[/\\]/)) {
    if (part === "." || (part === "" && out.length > 0)) continue;
    if (part === ".." && out.length > 0 && out[out.length - 1] !== ".." && out[out.length - 1] !== "") out.pop();
    else out.push(part);
  }
  return out.join("/");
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

/** How long what arrives is gathered before it goes into the job, in ms. */
export const ADD_EVERY_MS = 120;
/** At most this many cards go into the job in one piece of the page's work. */
export const CARDS_AT_ONCE = 20;

/**
 * What one import puts into the job, handed to the store in batches as it arrives: the first at
 * once, then what came during the next moment together, so that cards come as they are imported
 * without the page drawing all cards again for every file. Every addition carries the import's
 * step: one operator action (a drop of images and PDFs, a chosen set of files, an order list) is
 * one undo step however many there are.
 */
class JobAdditions {
  private queued: { artworks: Artwork[]; lines: OrderLine[] }[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;
  private last = -Infinity;

  constructor(
    private readonly epoch: number,
    private readonly step: number,
    private readonly dispatch: (a: JobAction) => void,
  ) {}

  add(artworks: readonly Artwork[], lines: readonly OrderLine[]) {
    if (artworks.length === 0 && lines.length === 0) return;
    const tail = this.queued.at(-1);
    // plain artworks and order lines keep their order: a run of one kind is one addition
    if (tail && (artworks.length === 0 || tail.lines.length === 0)) {
      tail.artworks.push(...artworks);
      tail.lines.push(...lines);
    } else this.queued.push({ artworks: [...artworks], lines: [...lines] });
    const wait = this.last + ADD_EVERY_MS - Date.now();
    if (wait <= 0) void this.flush();
    else this.timer ??= setTimeout(() => void this.flush(), wait);
  }

  /**
   * Hands what waits to the store, CARDS_AT_ONCE at a time with the page free to draw between
   * (hundreds of rows of an order list come back in one answer); resolves once all is handed.
   */
  flush(): Promise<void> {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.draining ??= this.drain().finally(() => {
      this.draining = null;
    });
    return this.draining;
  }

  private draining: Promise<void> | null = null;

  private async drain() {
    while (this.queued.length > 0) {
      const head = this.queued[0];
      const artworks = head.artworks.splice(0, CARDS_AT_ONCE);
      const lines = head.lines.splice(0, CARDS_AT_ONCE - artworks.length);
      if (head.artworks.length === 0 && head.lines.length === 0) this.queued.shift();
      this.last = Date.now();
      if (artworks.length > 0) this.dispatch({ type: "addArtworks", artworks, epoch: this.epoch, step: this.step });
      if (lines.length > 0) this.dispatch({ type: "addOrder", lines, epoch: this.epoch, step: this.step });
      if (this.queued.length > 0) await new Promise((resolve) => setTimeout(resolve, 0));
    }
  }
}

/**
 * One operator action under way (or one order): its failures, told together when it ends, its
 * count, and the order lines of its own files, by path, each taken by one import of its file.
 */
interface Action {
  failures: string[];
  added: JobAdditions;
  done: number;
  total: number;
  /** Files to import already counted (chosen in a browser, counted as they were chosen). */
  ahead: number;
  orders: Map<string, PendingOrder[]>;
}

function push(map: Map<string, PendingOrder[]>, path: string, order: PendingOrder) {
  const list = map.get(path);
  if (list) list.push(order);
  else map.set(path, [order]);
}

/** The first order of `path` in `map`, taken out. */
function take(map: Map<string, PendingOrder[]>, path: string): PendingOrder | undefined {
  const list = map.get(path);
  const first = list?.shift();
  if (list && list.length === 0) map.delete(path);
  return first;
}

export class ImportFlows {
  /**
   * Order lines waiting for a later import of their file, by path, in arrival order (a file whose
   * import failed, a row of an order list that did not import at once); each is taken by one
   * import of that path. They live as long as the page.
   */
  readonly pending = new Map<string, PendingOrder[]>();
  private readonly running = new Set<Action>();
  private readonly listeners = new Set<() => void>();
  private shown: ImportProgress | null = null;
  private steps = 0;

  constructor(private readonly deps: ImportDeps) {}

  /** The imports under way, from the moment they know their first file; null when none runs. */
  progress(): ImportProgress | null {
    return this.shown;
  }

  /** Calls `listener` whenever `progress()` changes, until the returned function runs. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /**
   * Tells the listeners of a new count: at once when the imports start or end, else at most once
   * every moment (ADD_EVERY_MS), so that a count rising by one file at a time does not draw the
   * page again for every file.
   */
  private changed() {
    let done = 0;
    let total = 0;
    for (const a of this.running) {
      done += a.done;
      total += a.total;
    }
    const next = total > 0 ? { done, total } : null;
    if (next?.done === this.shown?.done && next?.total === this.shown?.total) return;
    const edge = next === null || this.shown === null;
    this.shown = next;
    if (!edge && this.told + ADD_EVERY_MS > Date.now()) {
      this.telling ??= setTimeout(() => this.tell(), this.told + ADD_EVERY_MS - Date.now());
      return;
    }
    this.tell();
  }

  private told = -Infinity;
  private telling: ReturnType<typeof setTimeout> | null = null;

  private tell() {
    if (this.telling !== null) clearTimeout(this.telling);
    this.telling = null;
    this.told = Date.now();
    for (const l of [...this.listeners]) l();
  }

  /** Counts `n` more files or pages to do (negative: fewer), or done. */
  private count(a: Action, more: number, done = 0) {
    a.total += more;
    a.done += done;
    this.changed();
  }

  private failed(detail: string, a: Action) {
    this.deps.log("error", `${this.deps.failedText()}: ${detail}`);
    a.failures.push(detail);
  }

  /** Runs one operator action; its failures reach the operator in one notice at its end. */
  private async action(run: (a: Action) => Promise<void>, orders = new Map<string, PendingOrder[]>()): Promise<void> {
    const a: Action = { failures: [], added: new JobAdditions(this.deps.currentEpoch(), ++this.steps, this.deps.dispatch), done: 0, total: 0, ahead: 0, orders };
    this.running.add(a);
    try {
      await run(a);
    } finally {
      await a.added.flush();
      // what the action's own imports did not take waits for a later import of its file
      for (const [path, list] of a.orders) for (const order of list) push(this.pending, path, order);
      a.orders.clear();
      this.running.delete(a);
      this.changed();
      if (a.failures.length > 0) this.deps.notify(a.failures);
    }
  }

  /** The order line an import of `path` in `a` fills: the action's own first, else one waiting. */
  private orderFor(path: string, a: Action): PendingOrder | undefined {
    return take(a.orders, path) ?? take(this.pending, path);
  }

  /**
   * Imports files: the non-PDF files first, a few requests at a time, then each PDF page by page;
   * what they give goes into the job as it comes.
   */
  async importPaths(paths: string[], fallback?: PhysicalFallback): Promise<void> {
    await this.action((a) => this.importPathsInto(paths, a, fallback));
  }

  private async importPathsInto(paths: readonly string[], a: Action, fallback?: PhysicalFallback): Promise<void> {
    const others = paths.filter((p) => !isPdf(p));
    const pdfs = paths.filter(isPdf);
    this.count(a, Math.max(0, paths.length - a.ahead));
    a.ahead = 0;
    try {
      if (others.length > 0) await this.importOthers(others, a, fallback);
      for (const path of pdfs) await this.importPdf(path, a);
    } catch (e) {
      this.failed(errorText(e), a);
    }
  }

  /**
   * The files that are not PDFs, a few requests under way at once, each of one file or, for many
   * files, of a small group (up to FILES_A_REQUEST, so that the requests stay many more than those
   * under way); their outcomes are taken in the order the files were given. A rejected request
   * ends the import.
   */
  private async importOthers(paths: readonly string[], a: Action, fallback?: PhysicalFallback): Promise<void> {
    const size = Math.min(FILES_A_REQUEST, Math.max(1, Math.ceil(paths.length / (IMPORT_REQUESTS * 8))));
    const groups: string[][] = [];
    for (let i = 0; i < paths.length; i += size) groups.push(paths.slice(i, i + size));
    const outcomes: (readonly ImportOutcome[] | undefined)[] = [];
    let next = 0;
    let taken = 0;
    let ok = 0;
    let rejected: { e: unknown } | null = null;
    const take = () => {
      for (; taken < groups.length && outcomes[taken]; taken++) {
        const got = outcomes[taken]!;
        ok += got.filter((o) => o.kind === "ok").length;
        this.applyImportOutcomes(got, a, false);
      }
    };
    const worker = async () => {
      while (next < groups.length && !rejected) {
        const i = next++;
        try {
          outcomes[i] = await commands.importFiles(fallback ? { paths: groups[i], fallback } : { paths: groups[i] });
        } catch (e) {
          rejected ??= { e };
          return;
        }
        take();
        this.count(a, 0, groups[i].length);
      }
    };
    await Promise.all(Array.from({ length: Math.min(IMPORT_REQUESTS, groups.length) }, worker));
    if (ok > 0) this.deps.log("info", `Imported ${ok} file(s)`);
    if (rejected) throw (rejected as { e: unknown }).e;
  }

  private async importPdf(path: string, a: Action): Promise<void> {
    const { openPdf } = await this.deps.pdfModule();
    const name = fileName(path);
    let doc: OpenedPdf;
    try {
      doc = await openPdf(path);
    } catch (e) {
      // a file that does not open fails alone: the PDFs after it still follow
      this.failed(`${this.deps.shownPath(path)} — ${errorText(e)}`, a);
      this.count(a, 0, 1);
      return;
    }
    try {
      // The order line is taken once the file has opened: a PDF that fails to open keeps it for a
      // later import of the same path.
      const order = this.orderFor(path, a);
      this.count(a, doc.pages - 1);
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
            a.added.add([], [{ artwork: outcome.artwork, quantity: order.quantity, customer: order.customer }]);
          } else {
            this.applyImportOutcomes([outcome], a);
          }
        } catch (e) {
          this.failed(`${name} p${n} — ${errorText(e)}`, a);
        } finally {
          this.count(a, 0, 1);
        }
      }
      if (doc.pages > 1) this.deps.log("info", `${name}: imported ${done}/${doc.pages} pages`);
    } finally {
      await doc.destroy().catch(() => undefined);
    }
  }

  /**
   * Puts the imported artworks into the job (as order lines where an order waits for them);
   * `logOk`: the info line of the ok outcomes here (else the caller writes one for several).
   */
  private applyImportOutcomes(outcomes: readonly ImportOutcome[], a: Action, logOk = true): void {
    noteImported(outcomes);
    const plain: Artwork[] = [];
    const lines: OrderLine[] = [];
    let ok = 0;
    const waiting: NeedsDpiFile[] = [];
    for (const o of outcomes) {
      if (o.kind === "ok") {
        ok++;
        const order = o.path ? this.orderFor(o.path, a) : undefined;
        if (order) {
          lines.push({ artwork: o.artwork, quantity: order.quantity, customer: order.customer });
        } else plain.push(o.artwork);
      } else if (o.kind === "needsDpi") {
        waiting.push({ path: o.path, wPx: o.wPx, hPx: o.hPx });
      }
    }
    a.added.add(plain, lines);
    if (ok > 0 && logOk) this.deps.log("info", `Imported ${ok} file(s)`);
    if (waiting.length > 0) this.deps.onNeedsDpi(waiting);
    for (const o of outcomes) if (o.kind === "error") this.failed(`${this.deps.shownPath(o.path)} — ${o.message}`, a);
  }

  /**
   * "Import files": the open dialog, then the chosen files; an order list (.csv) among them is
   * imported as such, with the other files as the files its rows name.
   */
  async importFromDialog(): Promise<void> {
    await this.action(async (a) => {
      const filters = [
        { name: "Artwork", extensions: ARTWORK_EXTENSIONS },
        { name: "Order CSV", extensions: ["csv"] },
      ];
      const paths = await this.chosen({ multiple: true, together: true, filters }, a, isOrderList);
      if (paths && paths.length > 0) await this.importWithLists(paths, isOrderList, a);
    });
  }

  /**
   * The open dialog's answer; a dialog that failed (or its files that could not be sent) is logged.
   * A browser's files count from the moment they are chosen: without an order list each counts
   * until it is imported; with one, a file counts as it arrives at the back end (the list's rows
   * then count as they come back).
   */
  private async chosen(options: Parameters<ImportDeps["openDialog"]>[0], a: Action, isList: (path: string) => boolean): Promise<string[] | null> {
    let lists = false;
    const watch: OpenWatch = {
      chosen: (names) => {
        lists = names.some(isList);
        this.count(a, names.length);
        if (!lists) a.ahead = names.length;
      },
      sent: () => {
        if (lists) this.count(a, 0, 1);
      },
    };
    try {
      return await this.deps.openDialog(options, watch);
    } catch (e) {
      this.failed(errorText(e), a);
      return null;
    }
  }

  /**
   * The order CSV dialog: one or more order lists, with the artwork files their rows name chosen
   * beside them (a browser sends them into one folder, so that the rows find them). Rows imported
   * at once become order lines.
   */
  async importOrderCsvFile(): Promise<void> {
    await this.action(async (a) => {
      const filters = [
        { name: "Order CSV", extensions: ORDER_CSV_EXTENSIONS },
        { name: "Artwork", extensions: ARTWORK_EXTENSIONS },
      ];
      const paths = await this.chosen({ multiple: true, together: true, filters }, a, isOrderFile);
      if (paths && paths.length > 0) await this.importWithLists(paths, isOrderFile, a);
    });
  }

  /** Imports the order lists among `paths` (by `isList`), then the files no row of theirs took. */
  private async importWithLists(paths: readonly string[], isList: (path: string) => boolean, a: Action): Promise<void> {
    let files = paths.filter((p) => !isList(p));
    for (const list of paths.filter(isList)) files = await this.importOrderList(list, files, a);
    if (files.length > 0) await this.importPathsInto(files, a);
  }

  /**
   * One order list: its rows that imported become order lines; `files`, chosen with it, less
   * those its rows took (a PDF that a row names waits with the row's order for its own import).
   */
  private async importOrderList(path: string, files: readonly string[], a: Action): Promise<string[]> {
    this.count(a, 1);
    let rows: OrderImportRow[];
    try {
      rows = await commands.importOrderCsv({ path });
    } catch (e) {
      this.failed(`${this.deps.shownPath(path)} — ${errorText(e)}`, a);
      this.count(a, 0, 1);
      return [...files];
    }
    // the list counts as its rows, all done
    this.count(a, rows.length - 1, rows.length);
    noteImported(rows.map((r) => r.outcome));
    const chosen = new Map(files.map((f) => [normalPath(f), f]));
    const taken = new Set<string>();
    const lines: OrderLine[] = [];
    const rest: ImportOutcome[] = [];
    for (const row of rows) {
      const customer = row.customer ?? null;
      const file = chosen.get(normalPath(row.path));
      if (row.outcome.kind === "ok") {
        lines.push({ artwork: row.outcome.artwork, quantity: row.quantity, customer });
        if (file) taken.add(file);
        continue;
      }
      // a PDF chosen with the list is imported page by page below, with the row's order; any
      // other row waits for a later import of its file
      if (file && isPdf(file)) push(a.orders, file, { quantity: row.quantity, customer });
      else {
        push(this.pending, row.path, { quantity: row.quantity, customer });
        if (file) taken.add(file);
        rest.push(row.outcome);
      }
    }
    if (lines.length > 0) {
      a.added.add([], lines);
      const pieces = lines.reduce((sum, l) => sum + l.quantity, 0);
      this.deps.log("info", `Order CSV: ${lines.length} line(s), ${pieces} piece(s)`);
    }
    this.applyImportOutcomes(rest, a);
    return files.filter((f) => !taken.has(f));
  }

  /**
   * The lines of an order taken in by the order API: an action of its own, whose imports carry its
   * lines, so that every line is counted once whatever else arrives or imports the same file.
   */
  async apiOrder(payload: unknown): Promise<void> {
    const lines = Array.isArray(payload) ? (payload as ApiOrderLine[]).filter((l) => l && typeof l.path === "string") : [];
    const orders = new Map<string, PendingOrder[]>();
    for (const l of lines) push(orders, l.path, { quantity: orderQuantity(l.quantity), customer: l.customer ?? null });
    this.deps.log("info", `API order: ${lines.length} line(s)`);
    const paths = lines.map((l) => l.path);
    await this.action((a) => this.importPathsInto(paths, a), orders);
  }

  /**
   * Files dropped on the window: paths from the window, files from a browser; only artwork files
   * and order lists (.csv), the files beside a list taken as its files. A browser's files are
   * sent to the back end first (with a list, into its folder) and imported from where it keeps them.
   */
  async importDropped(paths: readonly string[], files: readonly File[] = []): Promise<void> {
    await this.action(async (a) => {
      const wanted = (name: string) => isImportable(name) || isOrderList(name);
      const accepted = paths.filter(wanted);
      const sending = files.filter((f) => wanted(f.name));
      // the list goes first so that the files join its folder
      sending.sort((x, y) => Number(isOrderList(y.name)) - Number(isOrderList(x.name)));
      const together = sending.some((f) => isOrderList(f.name));
      // counted at once: with a list each file as it arrives at the back end, else as it is imported
      this.count(a, sending.length);
      let first: string | undefined;
      let sent = 0;
      const send = async (file: File): Promise<string | null> => {
        try {
          const path = await this.deps.upload(file, together ? first : undefined);
          sent++;
          if (together) this.count(a, 0, 1);
          return path;
        } catch (e) {
          this.failed(`${file.name} — ${errorText(e)}`, a);
          this.count(a, -1);
          return null;
        }
      };
      // the first that arrives (the list) gives the folder the others join; they go a few at a time
      let at = 0;
      for (; at < sending.length && first === undefined; at++) {
        const path = await send(sending[at]);
        if (path !== null) accepted.push((first = path));
      }
      const rest = await runPool(sending.slice(at), IMPORT_REQUESTS, send);
      for (const r of rest) if (r.status === "fulfilled" && r.value !== null) accepted.push(r.value);
      if (!together) a.ahead = sent;
      if (accepted.length > 0) await this.importWithLists(accepted, isOrderList, a);
    });
  }
}

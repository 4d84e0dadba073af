// The book of the page's nesting runs on their way: which inputs each was made for, whether an
// automatic run has to start, and whether an answer may become the layout on screen. Plain data
// and functions of it; the workspace keeps the book and sends the commands.
//
// A run carries the key of exactly the inputs it was made for (the items with their quantities,
// the sheet, the options, and the step of the history they belong to). Its answer is taken only
// while that key is still the current one and no newer run for the same inputs is on its way; an
// answer for older inputs is dropped, and the change that made them older starts its own run. An
// answer overtaken by a newer run for the same inputs is kept aside, and taken should that newer
// run fail. A run the operator asked for (Re-optimize) is never put aside by an automatic run: an
// automatic run for the same inputs does not start while a run for them is on its way.

export interface NestRun {
  id: number;
  key: string;
  /** Re-optimize's full search. */
  full: boolean;
}

export interface NestRuns<T> {
  lastId: number;
  /** The runs sent whose answer has not been taken or dropped, oldest first. */
  inFlight: readonly NestRun[];
  /** The newest answer overtaken by a newer run for the same inputs, while that run is on its way. */
  aside: { id: number; key: string; answer: T } | null;
}

export function noRuns<T>(): NestRuns<T> {
  return { lastId: 0, inFlight: [], aside: null };
}

/**
 * Whether the automatic run for `key` has to start: not when the layout on screen was made for
 * these inputs (`fits`), nor when a run for them is already on its way.
 */
export function autoRunNeeded<T>(runs: NestRuns<T>, key: string, fits: boolean): "start" | "fits" | "onItsWay" {
  if (runs.inFlight.some((r) => r.key === key)) return "onItsWay";
  return fits ? "fits" : "start";
}

export function fullRunInFlight<T>(runs: NestRuns<T>): boolean {
  return runs.inFlight.some((r) => r.full);
}

/** The book with a new run for `key`, and that run. */
export function startRun<T>(runs: NestRuns<T>, key: string, full: boolean): { runs: NestRuns<T>; run: NestRun } {
  const run = { id: runs.lastId + 1, key, full };
  return { runs: { ...runs, lastId: run.id, inFlight: [...runs.inFlight, run] }, run };
}

export type Settled<T> =
  /** The answer to lay out: the run's own, or after its failure the one kept aside (else none). */
  | { verdict: "current"; take: T | null }
  /** Made for other inputs than those shown: dropped, and so is a failure. */
  | { verdict: "stale" }
  /** A newer run for the same inputs is on its way (or was taken): kept aside, a failure is silent. */
  | { verdict: "overtaken" };

/**
 * What becomes of the answer of run `id` (`answer`, or null for a failure) when the inputs shown
 * are now `currentKey`. Taking an answer settles the older runs for the same inputs too.
 * (The newest run for the inputs shown is the last of them: older ones still on the way are
 * overtaken, and after its failure the newest of them that answered is taken.)
 */
export function settleRun<T>(runs: NestRuns<T>, id: number, currentKey: string, answer: T | null): { runs: NestRuns<T>; settled: Settled<T> } {
  const run = runs.inFlight.find((r) => r.id === id);
  if (!run) return { runs, settled: { verdict: "overtaken" } };
  const rest = runs.inFlight.filter((r) => r.id !== id);
  // an answer kept aside belongs to the inputs shown, or to nothing
  const aside = runs.aside && runs.aside.key === currentKey ? runs.aside : null;
  if (run.key !== currentKey) return { runs: { ...runs, inFlight: rest, aside }, settled: { verdict: "stale" } };
  if (rest.some((r) => r.key === run.key && r.id > id)) {
    const newer = answer !== null && (aside === null || aside.id < id);
    return { runs: { ...runs, inFlight: rest, aside: newer ? { id, key: run.key, answer } : aside }, settled: { verdict: "overtaken" } };
  }
  // what is laid out now: this answer, or after this failure the one kept aside; the runs for the
  // same inputs older than that are settled, while after a failure with none aside they may land
  const taken = answer !== null ? id : (aside?.id ?? 0);
  const inFlight = rest.filter((r) => r.key !== run.key || r.id > taken);
  return { runs: { ...runs, inFlight, aside: null }, settled: { verdict: "current", take: answer ?? aside?.answer ?? null } };
}

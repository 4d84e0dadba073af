// A bounded number of back-end calls in flight for one batch.

/** Workers for a pool: half the reported logical processors, at least 1 and at most 4. */
export function poolSize(reported: number | null | undefined = typeof navigator !== "undefined" ? navigator.hardwareConcurrency : undefined): number {
  const n = reported && reported > 0 ? reported : 4;
  return Math.min(4, Math.max(1, Math.floor(n / 2)));
}

/**
 * Runs the task on every item with at most `workers` running at once, each worker taking the next
 * item in input order; a rejection does not stop its worker. The results, settled, come in input
 * order; the progress callback gets the count finished after each item.
 */
export async function runPool<T, R>(
  items: readonly T[],
  workers: number,
  task: (item: T, index: number) => Promise<R>,
  onProgress?: (finished: number) => void,
): Promise<PromiseSettledResult<R>[]> {
  const results: PromiseSettledResult<R>[] = new Array(items.length);
  let next = 0;
  let finished = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      try {
        results[i] = { status: "fulfilled", value: await task(items[i], i) };
      } catch (reason) {
        results[i] = { status: "rejected", reason };
      }
      finished++;
      onProgress?.(finished);
    }
  };
  await Promise.all(Array.from({ length: Math.min(Math.max(1, workers), items.length) }, worker));
  return results;
}

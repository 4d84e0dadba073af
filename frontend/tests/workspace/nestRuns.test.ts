import { describe, expect, it } from "vitest";
import { autoRunNeeded, fullRunInFlight, noRuns, settleRun, startRun, type NestRuns } from "../../src/workspace/nestRuns";

// A run order as the page meets it: changes of the inputs, automatic runs after them, Re-optimize,
// and answers (or failures) arriving late and in any order. Each step names the inputs shown at
// that moment; the trace is what became of each step, and the layout on screen must end as the one
// made for the inputs shown.
type Step =
  | ["auto", string] // the automatic run after a change, for the inputs shown
  | ["reoptimize", string] // the operator's full run
  | ["rotate", string] // a run that starts at once (the turn of the selection)
  | ["answer", number, string] // run n answers; the inputs shown now
  | ["fail", number, string];

function play(steps: Step[], shownAtStart: string | null = null) {
  // an answer is the number of the run that gave it
  let runs: NestRuns<number> = noRuns();
  let shown = shownAtStart;
  const trace: string[] = [];
  for (const step of steps) {
    if (step[0] === "answer" || step[0] === "fail") {
      const [kind, id, now] = step;
      const out = settleRun(runs, id, now, kind === "answer" ? id : null);
      runs = out.runs;
      if (out.settled.verdict === "current" && out.settled.take !== null) shown = keys.get(out.settled.take)!;
      trace.push(`${id}:${out.settled.verdict}`);
      continue;
    }
    const [kind, key] = step;
    if (kind === "auto") {
      const need = autoRunNeeded(runs, key, shown === key);
      if (need !== "start") {
        trace.push(need);
        continue;
      }
    }
    if (kind === "reoptimize" && fullRunInFlight(runs)) {
      trace.push("busy");
      continue;
    }
    const started = startRun(runs, key, kind === "reoptimize");
    runs = started.runs;
    keys.set(started.run.id, key);
    trace.push(`start ${started.run.id}`);
  }
  return { trace, shown, inFlight: runs.inFlight.map((r) => r.id) };
}
// the inputs each run was made for, by its number
const keys = new Map<number, string>();

describe("the order of the nesting runs", () => {
  it.each<[string, Step[], string[], string, (string | null)?]>([
    ["an answer for old quantities after they changed is dropped; the run for the new ones lands",
      [["auto", "q1"], ["auto", "q2"], ["answer", 1, "q2"], ["answer", 2, "q2"]], ["start 1", "start 2", "1:stale", "2:current"], "q2"],
    ["the same, answers the other way round",
      [["auto", "q1"], ["auto", "q2"], ["answer", 2, "q2"], ["answer", 1, "q2"]], ["start 1", "start 2", "2:current", "1:stale"], "q2"],
    ["the old answer arrives before the run for the new quantities starts: that run still starts",
      [["auto", "q1"], ["answer", 1, "q2"], ["auto", "q2"], ["answer", 2, "q2"]], ["start 1", "1:stale", "start 2", "2:current"], "q2", "q0"],
    ["Re-optimize just after a redo: the automatic run sees it on its way and does not start",
      [["reoptimize", "k"], ["auto", "k"], ["answer", 1, "k"]], ["start 1", "onItsWay", "1:current"], "k", "k"],
    ["a layout made for the inputs shown starts no automatic run",
      [["auto", "k"]], ["fits"], "k", "k"],
    ["Re-optimize beside an automatic run, the full answer first: the older one is not laid over it",
      [["auto", "k"], ["reoptimize", "k"], ["answer", 2, "k"], ["answer", 1, "k"]], ["start 1", "start 2", "2:current", "1:overtaken"], "k", "old"],
    ["Re-optimize beside an automatic run, the quick answer first: kept aside, the full one lands",
      [["auto", "k"], ["reoptimize", "k"], ["answer", 1, "k"], ["answer", 2, "k"]], ["start 1", "start 2", "1:overtaken", "2:current"], "k", "old"],
    ["Re-optimize, then the inputs change: its answer is for old inputs and the new run lands",
      [["reoptimize", "k1"], ["auto", "k2"], ["answer", 1, "k2"], ["answer", 2, "k2"]], ["start 1", "start 2", "1:stale", "2:current"], "k2", "k1"],
    ["quantities changed and changed back while a run is on its way: that run is awaited, not repeated",
      [["auto", "k1"], ["auto", "k2"], ["auto", "k1"], ["answer", 2, "k1"], ["answer", 1, "k1"]], ["start 1", "start 2", "onItsWay", "2:stale", "1:current"], "k1"],
    ["a second Re-optimize while the first searches is not started",
      [["reoptimize", "k"], ["reoptimize", "k"], ["answer", 1, "k"]], ["start 1", "busy", "1:current"], "k"],
    ["a failed Re-optimize is reported; the automatic run's answer for the same inputs lands after it",
      [["auto", "k"], ["reoptimize", "k"], ["fail", 2, "k"], ["answer", 1, "k"]], ["start 1", "start 2", "2:current", "1:current"], "k", "old"],
    ["a failed Re-optimize is reported; the automatic run's answer kept aside before it lands",
      [["auto", "k"], ["reoptimize", "k"], ["answer", 1, "k"], ["fail", 2, "k"]], ["start 1", "start 2", "1:overtaken", "2:current"], "k", "old"],
    ["a failed Re-optimize without another answer leaves the layout there",
      [["reoptimize", "k"], ["fail", 1, "k"]], ["start 1", "1:current"], "old", "old"],
    ["a failure of a run for old inputs is not reported",
      [["auto", "k1"], ["auto", "k2"], ["fail", 1, "k2"], ["answer", 2, "k2"]], ["start 1", "start 2", "1:stale", "2:current"], "k2"],
    ["a failure of a run overtaken by a newer one for the same inputs is not reported",
      [["auto", "k"], ["rotate", "k"], ["fail", 1, "k"], ["answer", 2, "k"]], ["start 1", "start 2", "1:overtaken", "2:current"], "k"],
    ["a turn of the selection starts at once; the older run's answer is not laid over its answer",
      [["auto", "k"], ["rotate", "k"], ["answer", 2, "k"], ["answer", 1, "k"]], ["start 1", "start 2", "2:current", "1:overtaken"], "k"],
    ["an answer kept aside is not taken for other inputs",
      [["auto", "k1"], ["rotate", "k1"], ["answer", 1, "k1"], ["auto", "k2"], ["fail", 2, "k2"], ["answer", 3, "k2"]],
      ["start 1", "start 2", "1:overtaken", "start 3", "2:stale", "3:current"], "k2", "old"],
  ])("%s", (_name, steps, trace, shown, shownAtStart = null) => {
    keys.clear();
    const out = play(steps, shownAtStart);
    expect(out.trace).toEqual(trace);
    expect(out.shown).toBe(shown);
    expect(out.inFlight).toEqual([]);
  });

  it("a run's answer is taken at most once", () => {
    const { runs } = startRun(noRuns<number>(), "k", false);
    const once = settleRun(runs, 1, "k", 1);
    expect([once.settled, settleRun(once.runs, 1, "k", 1).settled]).toEqual([{ verdict: "current", take: 1 }, { verdict: "overtaken" }]);
  });
});

import { describe, expect, it } from "vitest";
import { fixedText, numberText, problemText, readNumber, type NumberProblem, type NumberRule } from "../../src/controls/numberText";

const NNBSP = "\u202f";
const NBSP = "\u00a0";

/** The value read, or the problem named; null for an empty text. */
function read(text: string, language: string, rule?: NumberRule): number | NumberProblem | null {
  const r = readNumber(text, language, rule);
  return r === null ? null : "value" in r ? r.value : r.problem;
}

describe("reading a typed number in the operator's language", () => {
  it.each<[string, number | NumberProblem | null]>([
    ["1.000", 1000],
    ["1.234,5", 1234.5],
    ["1.234.567", 1_234_567],
    ["12,5", 12.5],
    [",5", 0.5],
    ["12,", 12],
    ["-3", -3],
    ["−0,5", -0.5],
    [" 7 ", 7],
    ["1000", 1000],
    ["1,2,3", "unclear"],
    ["1.2.3", "unclear"],
    ["2.5", "unclear"],
    ["1.23", "unclear"],
    ["1.234.5", "unclear"],
    ["1,234.5", "unclear"],
    ["12,5.3", "unclear"],
    ["1 000", "unclear"],
    ["abc", "notANumber"],
    ["12,5 mm", "notANumber"],
    ["0x10", "notANumber"],
    ["1e3", "notANumber"],
    ["Infinity", "notANumber"],
    ["-", "notANumber"],
    [",", "notANumber"],
    ["", null],
    ["   ", null],
  ])("German %j", (text, want) => expect(read(text, "de")).toBe(want));

  it.each<[string, number | NumberProblem | null]>([
    ["1 000", 1000],
    [`1${NBSP}000`, 1000],
    [`1${NNBSP}000`, 1000],
    [`1${NNBSP}234${NNBSP}567,25`, 1_234_567.25],
    ["2,5", 2.5],
    ["1000", 1000],
    ["1 00", "unclear"],
    ["2.5", "unclear"],
    ["1.000", "unclear"],
    ["1,2,3", "unclear"],
    ["12,5 mm", "notANumber"],
  ])("French %j", (text, want) => expect(read(text, "fr")).toBe(want));

  it.each<[string, number | NumberProblem | null]>([
    ["1,000", 1000],
    ["1,234.5", 1234.5],
    ["2.5", 2.5],
    [".5", 0.5],
    ["2,5", "unclear"],
    ["1.234,5", "unclear"],
    ["1.2.3", "unclear"],
    ["1,2,3", "unclear"],
    ["abc", "notANumber"],
  ])("English %j", (text, want) => expect(read(text, "en")).toBe(want));

  it.each<[string, string, NumberRule, number | NumberProblem]>([
    ["2,5 copies", "de", { integer: true, min: 1, max: 100_000 }, "notWhole"],
    ["1.000 copies", "de", { integer: true, min: 1, max: 100_000 }, 1000],
    ["0 copies", "de", { integer: true, min: 1, max: 100_000 }, "tooSmall"],
    ["250.000 copies", "de", { integer: true, min: 1, max: 100_000 }, "tooLarge"],
    ["-3 % scale", "de", { integer: true, min: 1, max: 1000 }, "tooSmall"],
    ["-3 as a width", "de", { positive: true }, "notPositive"],
    ["0 as a width", "fr", { positive: true }, "notPositive"],
    ["-1 as a margin", "en", { min: 0 }, "negative"],
    ["0 as a margin", "en", { min: 0 }, 0],
    ["70,000 as a port", "en", { integer: true, min: 0, max: 65535 }, "tooLarge"],
  ])("%s (%s) against its bounds", (text, language, rule, want) => expect(read(text.split(" ")[0], language, rule)).toBe(want));
});

describe("writing numbers as the language does", () => {
  it.each<[string, string, string, string]>([
    ["de", numberText(12.34, "de"), fixedText(560, 2, "de"), "12,34 560,00"],
    ["fr", numberText(12.34, "fr"), fixedText(560, 2, "fr"), "12,34 560,00"],
    ["en", numberText(12.34, "en"), fixedText(560, 2, "en"), "12.34 560.00"],
  ])("%s", (_, free, fixed, want) => expect(`${free} ${fixed}`).toBe(want));

  it("a shown value reads back as itself", () => {
    for (const language of ["de", "fr", "en", "it", "es"]) {
      for (const v of [0.05, 12.5, 1000, 22.047, 1234.56]) {
        expect(read(numberText(v, language), language)).toBe(v);
        expect(read(fixedText(v, 2, language), language)).toBe(Number(v.toFixed(2)));
      }
    }
  });

  it("names the problem with the language's own example and bounds", () => {
    const t = (k: string) => `«${k}»`;
    expect(problemText("unclear", {}, "de", t)).toBe("«Unclear number, write it as» 1.234,5");
    expect(problemText("unclear", {}, "en", t)).toBe("«Unclear number, write it as» 1,234.5");
    expect(problemText("tooLarge", { max: 100_000 }, "de", t)).toBe("«At most» 100.000");
    expect(problemText("tooSmall", { min: 1 }, "fr", t)).toBe("«At least» 1");
    expect(problemText("notWhole", {}, "fr", t)).toBe("«Whole numbers only»");
  });
});

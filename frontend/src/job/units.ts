// Lengths are held as whole micrometres; these convert them for display and entry only.
import { useMemo } from "react";
import { useTranslation } from "react-i18next";
import { fixedText } from "../controls/numberText";

/** Half toward positive infinity, negative values included: the page's one rounding to integers. */
export function roundHalfUp(v: number): number {
  return Math.floor(v + 0.5);
}

export interface Units {
  /** µm to display text: millimetres with two decimals, or inches with three, with the language's decimal sign. */
  format: (um: number) => string;
  /** A number already read from an input, in the shown unit, to whole µm. */
  parseToUm: (v: number) => number;
  unitLabel: "mm" | "in";
}

// toFixed rounds a tie of the exactly held double away from zero (it takes the larger of the two
// candidates on the magnitude), which is the rounding the display wants. The text takes the
// language's decimal sign, so that a length field's text reads back as the length it shows.
function metric(language: string): Units {
  return {
    format: (um) => fixedText(um / 1000, 2, language),
    parseToUm: (v) => roundHalfUp(v * 1000),
    unitLabel: "mm",
  };
}

function us(language: string): Units {
  return {
    format: (um) => fixedText(um / 1000 / 25.4, 3, language),
    parseToUm: (v) => roundHalfUp(v * 25.4 * 1000),
    unitLabel: "in",
  };
}

/** "US" selects inches; any other value millimetres; lengths written as `language` writes decimals. */
export function unitsFor(units: string, language = "en"): Units {
  return units === "US" ? us(language) : metric(language);
}

/** The units in the page's language of the moment. */
export function useUnits(units: string): Units {
  const { i18n } = useTranslation();
  const language = i18n.language;
  return useMemo(() => unitsFor(units, language), [units, language]);
}

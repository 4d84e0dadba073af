// Lengths are held as whole micrometres; these convert them for display and entry only.
import { useMemo } from "react";

/** Half toward positive infinity, negative values included: the page's one rounding to integers. */
export function roundHalfUp(v: number): number {
  return Math.floor(v + 0.5);
}

export interface Units {
  /** µm to display text: millimetres with two decimals, or inches with three. */
  format: (um: number) => string;
  /** A number already read from an input, in the shown unit, to whole µm. */
  parseToUm: (v: number) => number;
  unitLabel: "mm" | "in";
}

// toFixed rounds a tie of the exactly held double away from zero (it takes the larger of the two
// candidates on the magnitude), which is the rounding the display wants.
const metric: Units = {
  format: (um) => (um / 1000).toFixed(2),
  parseToUm: (v) => roundHalfUp(v * 1000),
  unitLabel: "mm",
};

const us: Units = {
  format: (um) => (um / 1000 / 25.4).toFixed(3),
  parseToUm: (v) => roundHalfUp(v * 25.4 * 1000),
  unitLabel: "in",
};

/** "US" selects inches; any other value millimetres. */
export function unitsFor(units: string): Units {
  return units === "US" ? us : metric;
}

export function useUnits(units: string): Units {
  return useMemo(() => unitsFor(units), [units]);
}

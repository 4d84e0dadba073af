import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { PhysicalSizeDialog } from "../../src/import/PhysicalSizeDialog";
import { setupI18n } from "../../src/i18n";
import { unitsFor } from "../../src/job/units";

setupI18n();
afterEach(cleanup);

const FILE = { path: "/in/bare.png", wPx: 3000, hPx: 2000 };

function open(units = "SI") {
  const onResolve = vi.fn();
  render(<PhysicalSizeDialog file={FILE} units={unitsFor(units)} onResolve={onResolve} onSkip={() => {}} />);
  const label = units === "US" ? "Width (in)" : "Width (mm)";
  return { onResolve, width: screen.getByRole("textbox", { name: label }), dpi: screen.getByRole("textbox", { name: "DPI" }), radio: (name: string) => screen.getByRole("radio", { name }) };
}

describe("physical size dialog", () => {
  it("takes a number only in the field of the chosen option, each option keeping its own figure", () => {
    const { onResolve, width, dpi, radio } = open();
    expect(radio("Width (mm)")).toHaveProperty("checked", true);
    expect(width).toHaveProperty("disabled", false);
    expect(dpi).toHaveProperty("disabled", true);
    fireEvent.change(width, { target: { value: "254" } });
    expect(screen.getByText("→ 254.0 × 169.3 mm")).toBeTruthy();

    // 200 meant as a resolution goes into the DPI field, and the width typed before is not sent
    fireEvent.click(radio("DPI"));
    expect(width).toHaveProperty("disabled", true);
    expect(dpi).toHaveProperty("disabled", false);
    expect(screen.getByRole("button", { name: "Apply" })).toHaveProperty("disabled", true);
    fireEvent.change(dpi, { target: { value: "200" } });
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    expect(onResolve.mock.calls).toEqual([[{ dpi: 200 }]]);

    fireEvent.click(radio("Width (mm)"));
    expect(width).toHaveProperty("value", "254");
    fireEvent.keyDown(width, { key: "Enter" });
    expect(onResolve.mock.calls.at(-1)).toEqual([{ widthMm: 254 }]);
  });

  it("takes a width in inches for US units, and no entry that is not above 0", () => {
    const { onResolve, width } = open("US");
    for (const bad of ["0", "-3", ""]) {
      fireEvent.change(width, { target: { value: bad } });
      expect(screen.getByRole("button", { name: "Apply" })).toHaveProperty("disabled", true);
      fireEvent.keyDown(width, { key: "Enter" });
    }
    expect(onResolve).not.toHaveBeenCalled();
    fireEvent.change(width, { target: { value: "10" } });
    expect(screen.getByText("→ 10.000 × 6.667 in")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    expect(onResolve.mock.calls).toEqual([[{ widthMm: 254 }]]);
  });
});

// The left panel of the Job tab: job name, the material preset and its stored list, the cost
// comparison over all presets, spacing and margins, and the output and nesting options.
import { useId, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { HelpTip } from "../controls/HelpTip";
import { Icon } from "../controls/Icon";
import { LengthField, LinkToggle, NumberField, type LengthBound } from "../controls/inputs";
import { counted, localDecimal, type CountingT } from "../i18n";
import { marginsEqual, presetGutters, presetMargins, uniformMargins, withGutters, withMargins, type Margins } from "../job/geometry";
import type { Units } from "../job/units";
import type { MaterialPreset } from "../types";
import { MARK_STYLES, type CutOptions, type RegMarkStyle, type SheetAlign, type Strategy } from "../job/options";
import type { MaterialSuggestion } from "../generated/commands";

export type { MaterialSuggestion } from "../generated/commands";

/** One row of the cost comparison, the amount written as `language` writes decimals. */
export function suggestionLabel(s: MaterialSuggestion, t: CountingT, language = "en"): string {
  return `${s.unplaced > 0 ? "⛔ " : ""}${s.presetName} — ${localDecimal(s.materialCost / 100, 2, language)} ${s.currency} · ${counted(t, s.sheets, "sheets")} · ${Math.round(s.wastePct * 100)}%`;
}

const STYLE_LABELS: Record<RegMarkStyle, string> = {
  crosshair: "Crosshairs (generic)",
  crop: "Crop marks (trim ticks)",
  graphtec: "Graphtec ARMS",
  summa: "Summa OPOS",
  roland: "Roland",
  mimakiType1: "Mimaki (L corners)",
  mimakiType2: "Mimaki (squares)",
  icut: "i-cut / Zünd (dots)",
  silhouette: "Silhouette",
  cricut: "Cricut (sensor frame)",
};
const BRAND_NAMES = new Set<RegMarkStyle>(["graphtec", "summa", "roland", "silhouette"]);
const CUT_SHAPES = [
  ["bbox", "Rectangle (bounding box)"],
  ["contour", "Artwork outline (die-cut)"],
] as const;

/** What can be done with the stored presets besides choosing one: the root does them. */
export interface PresetActions {
  onSavePreset: () => void;
  onDeletePreset: () => void;
  onImportPresets: () => void;
  onExportPresets: () => void;
}

/** The stored presets, the one selected and what can be done with them. */
export interface PresetControls extends PresetActions {
  presets: MaterialPreset[];
  selectedPresetId: string;
  onSelectPreset: (id: string) => void;
}

export interface JobSidebarProps extends PresetControls {
  job: MaterialPreset;
  onJobChange: (p: MaterialPreset) => void;
  units: Units;
  jobName: string;
  onJobName: (v: string) => void;
  strategy: Strategy;
  onStrategy: (v: Strategy) => void;
  align: SheetAlign;
  onAlign: (v: SheetAlign) => void;
  cut: CutOptions;
  onCut: (enabled: boolean, spot: string, dxf: boolean, plt: boolean) => void;
  cutInPdf: boolean;
  onCutInPdf: (v: boolean) => void;
  cutShape: "bbox" | "contour";
  onCutShape: (v: "bbox" | "contour") => void;
  cutHoles: boolean;
  onCutHoles: (v: boolean) => void;
  marks: boolean;
  onMarks: (v: boolean) => void;
  marksStyle: RegMarkStyle;
  onMarksStyle: (v: RegMarkStyle) => void;
  fotoba: boolean;
  onFotoba: (v: boolean) => void;
  barcode: boolean;
  onBarcode: (v: boolean) => void;
  densityBars: boolean;
  onDensityBars: (v: boolean) => void;
  densityBarsMm: number;
  onDensityBarsMm: (v: number) => void;
  densityBarsOffsetMm: number;
  onDensityBarsOffsetMm: (v: number) => void;
  qr: boolean;
  onQr: (v: boolean) => void;
  pieceQr: boolean;
  onPieceQr: (v: boolean) => void;
  separateOrders: boolean;
  onSeparateOrders: (v: boolean) => void;
  suggestions: MaterialSuggestion[] | null;
  onSuggest: () => void;
  onApplySuggestion: (presetId: string) => void;
  onCloseSuggestions: () => void;
}

function Check({ label, tip, checked, onChange, title }: { label: string; tip?: string; title?: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <div className="check-row">
      <label title={title}>
        <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
        {label}
      </label>
      {tip && <HelpTip text={tip} />}
    </div>
  );
}

function Labelled({ label, tip, children }: { label: string; tip?: string; children: ReactNode }) {
  return (
    <label className="labelled">
      <span className="control-label">{label}{tip && <HelpTip text={tip} />}</span>
      {children}
    </label>
  );
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function JobSidebar(p: JobSidebarProps) {
  const { t, i18n } = useTranslation();
  const { job, units } = p;
  // Decided once, from the preset shown at the first mounting.
  const [marginsLinked, setMarginsLinked] = useState(() => marginsEqual(presetMargins(job)));
  const [guttersLinked, setGuttersLinked] = useState(() => {
    const g = presetGutters(job);
    return g.x === g.y;
  });
  const cutShapeName = useId();
  const margins = presetMargins(job);
  const gutters = presetGutters(job);
  const us = units.unitLabel === "in";
  const length = (label: string, um: number, onUm: (um: number) => void, bound: LengthBound) => (
    <LengthField label={label} unitLabel={units.unitLabel} value={um} format={units.format} parseToUm={units.parseToUm} onValue={onUm} bound={bound} />
  );
  // A margin or spacing below zero is never taken: the preset store would refuse the whole preset.
  const margin = (side: keyof Margins, label: string) =>
    length(label, margins[side], (um) => p.onJobChange(withMargins(job, marginsLinked ? uniformMargins(um) : { ...margins, [side]: um })), "nonNegative");
  const gutter = (axis: "x" | "y", label: string) =>
    length(label, gutters[axis], (um) => p.onJobChange(withGutters(job, guttersLinked ? { x: um, y: um } : { ...gutters, [axis]: um })), "nonNegative");
  const mmField = (label: string, mm: number, lo: number, onMm: (v: number) => void) => (
    <label className="labelled">
      <span className="control-label">{`${t(label)} (${units.unitLabel})`}</span>
      <NumberField
        value={us ? Number((mm / 25.4).toFixed(3)) : mm}
        step={us ? 0.05 : 1}
        // refused outside the range with a message; the clamp only takes up the inch rounding
        rule={us ? { min: Number((lo / 25.4).toFixed(3)), max: Number((50 / 25.4).toFixed(3)) } : { min: lo, max: 50 }}
        onCommit={(v) => onMm(clamp(us ? v * 25.4 : v, lo, 50))}
      />
    </label>
  );

  return (
    <aside className="sidebar">
      <section className="sidebar-section accent-blue">
        <h3 className="section-title blue">{t("PRESET")}</h3>
        <Labelled label={t("Job name")}>
          <input type="text" value={p.jobName} onChange={(e) => p.onJobName(e.target.value)} />
        </Labelled>
        <select aria-label={t("PRESET")} value={p.selectedPresetId} onChange={(e) => p.onSelectPreset(e.target.value)}>
          {/* an opened job's own preset that is not stored: named, not shown as another one */}
          {!p.presets.some((x) => x.id === p.selectedPresetId) && <option value={p.selectedPresetId}>{job.name}</option>}
          {p.presets.map((x) => <option key={x.id} value={x.id}>{x.name}</option>)}
        </select>
        <div className="button-row">
          <button type="button" className="btn-ic" title={t("Save current settings as preset")} onClick={p.onSavePreset}><Icon name="save" />{t("Save preset")}</button>
          <button type="button" className="secondary" title={t("Delete selected preset")} aria-label={t("Delete selected preset")} onClick={p.onDeletePreset}><Icon name="trash" /></button>
          <button type="button" className="btn-ic secondary" title={t("Compare cost on every preset")} onClick={p.onSuggest}><Icon name="lightbulb" />{t("Best")}</button>
          <button type="button" className="secondary" title={t("Import presets from a .tqpreset file")} aria-label={t("Import presets from a .tqpreset file")} onClick={p.onImportPresets}><Icon name="download" /></button>
          <button type="button" className="secondary" title={t("Export all presets to a file (share between machines)")} aria-label={t("Export all presets to a file (share between machines)")} onClick={p.onExportPresets}><Icon name="upload" /></button>
        </div>
        {p.suggestions && (
          <div className="suggestions">
            {p.suggestions.slice(0, 5).map((s) => (
              <button
                key={s.presetId}
                type="button"
                className="suggestion secondary"
                style={{ textAlign: "left" }}
                onClick={() => {
                  p.onApplySuggestion(s.presetId);
                  p.onCloseSuggestions();
                }}
              >
                {suggestionLabel(s, t, i18n.language)}
              </button>
            ))}
            <button type="button" className="secondary" onClick={p.onCloseSuggestions}>{t("Close")}</button>
          </div>
        )}
      </section>
      <section className="sidebar-section accent-purple">
        <h3 className="section-title purple">{t("MATERIAL")}</h3>
        {length(t("Width"), job.widthUm, (um) => p.onJobChange({ ...job, widthUm: um }), "positive")}
        {length(t("Max segment length"), job.maxSegmentLengthUm ?? 1_000_000, (um) => p.onJobChange({ ...job, maxSegmentLengthUm: um }), "positive")}
        <Check
          label={t("Fit length to content")}
          tip={t("Each segment shrinks to its nested content; max segment length stays the cap")}
          checked={job.autoTrimSegments ?? false}
          onChange={(v) => p.onJobChange({ ...job, autoTrimSegments: v })}
        />
      </section>
      <section className="sidebar-section accent-teal">
        <h3 className="section-title teal">{t("SPACING & MARGINS")}</h3>
        <div className="control-label">
          {t("Margins")} <LinkToggle on={marginsLinked} title={t("Link the four margins: editing one sets them all")} onToggle={() => setMarginsLinked((v) => !v)} />
        </div>
        <div className="row">{margin("top", t("Top"))}{margin("bottom", t("Bottom"))}</div>
        <div className="row">{margin("left", t("Left"))}{margin("right", t("Right"))}</div>
        <div className="control-label">
          {t("Spacing")} <LinkToggle on={guttersLinked} title={t("Link both spacings: editing one sets them both")} onToggle={() => setGuttersLinked((v) => !v)} />
        </div>
        <div className="row">{gutter("x", t("Horizontal"))}{gutter("y", t("Vertical"))}</div>
      </section>
      <section className="sidebar-section accent-orange">
        <h3 className="section-title orange">{t("OUTPUT")}</h3>
        <Labelled label={t("Export DPI")} tip={t("Resolution of the exported files — 600 for fine detail")}>
          <select value={job.exportDpi} onChange={(e) => p.onJobChange({ ...job, exportDpi: Number(e.target.value) })}>
            <option value={300}>300</option>
            <option value={600}>600</option>
          </select>
        </Labelled>
        <Check label={t("On-sheet marks")} tip={t("Prints job name, sheet number and registration marks")} checked={p.marks} onChange={p.onMarks} />
        {p.marks && (
          <Labelled label={t("Registration mark style")} tip={t("Geometry the cutter’s optical sensor reads. Shapes and placement match each family; exact sizes stay adjustable in the cutter software. Silhouette/Cricut are approximate — their own software normally generates the marks.")}>
            <select value={p.marksStyle} onChange={(e) => p.onMarksStyle(e.target.value as RegMarkStyle)}>
              {MARK_STYLES.map((s) => <option key={s} value={s}>{BRAND_NAMES.has(s) ? STYLE_LABELS[s] : t(STYLE_LABELS[s])}</option>)}
            </select>
          </Labelled>
        )}
        <Check label={t("Fotoba trim bars")} tip={t("Double full-width black bars at the sheet head and tail — Fotoba/MGI-style XY trimmers cut between them. The nesting margin widens to keep pieces clear.")} checked={p.fotoba} onChange={p.onFotoba} />
        <Check label={t("Job barcode (Code39)")} tip={t("Code39 barcode with job and sheet number, bottom-center — OPOS-barcode / F-Mark style job automation on Summa and Graphtec cutters.")} checked={p.barcode} onChange={p.onBarcode} />
        <Check label={t("Density bars (CMYKW)")} tip={t("Alternating C/M/Y/K/W squares down both sheet edges to monitor ink density through the whole run. The nesting margin widens to keep pieces clear.")} checked={p.densityBars} onChange={p.onDensityBars} />
        {p.densityBars && (
          <div className="row">
            {mmField("Bar width", p.densityBarsMm, 1, p.onDensityBarsMm)}
            {mmField("Edge distance", p.densityBarsOffsetMm, 0, p.onDensityBarsOffsetMm)}
          </div>
        )}
        <Check label={t("QR tracking code")} tip={t("QR with the job ID on each sheet, for production tracking")} checked={p.qr} onChange={p.onQr} />
        <Check label={t("QR on each piece")} tip={t("Small QR (job, order, copy number) printed inside every piece for post-cut sorting. Pieces too small for it are skipped.")} checked={p.pieceQr} onChange={p.onPieceQr} />
        <Check label={t("Separate orders (cut lines)")} tip={t("Dashed cut line between different customers on the roll")} checked={p.separateOrders} onChange={p.onSeparateOrders} />
        <Check label={t("Cut contour (SVG)")} tip={t("SVG cut path with spot color around each piece (stickers)")} checked={p.cut.enabled} onChange={(v) => p.onCut(v, p.cut.spot, p.cut.dxf, p.cut.plt)} />
        {p.cut.enabled && (
          <div className="cut-options">
            <Labelled label={t("Spot name")}>
              <input type="text" value={p.cut.spot} onChange={(e) => p.onCut(true, e.target.value, p.cut.dxf, p.cut.plt)} />
            </Labelled>
            {/* two choices, both in view and read whole in every language (a list would cut them) */}
            <fieldset className="choice-group">
              <legend className="control-label">
                {t("Cut shape")}
                <HelpTip text={t("Outline mode traces the real shape of each design from its transparency (bleed subtracted) — the sticker die-cut look. Applies to the SVG, DXF and HPGL cut files.")} />
              </legend>
              {CUT_SHAPES.map(([shape, label]) => (
                <label key={shape} className="choice">
                  <input type="radio" name={cutShapeName} checked={p.cutShape === shape} onChange={() => p.onCutShape(shape)} />
                  {t(label)}
                </label>
              ))}
            </fieldset>
            {p.cutShape === "contour" && (
              <Check label={t("Cut interior holes")} tip={t("Also cut the transparent areas enclosed by the design (the triangle inside an \"A\"). The knife stays the bleed distance inside the art on both sides.")} checked={p.cutHoles} onChange={p.onCutHoles} />
            )}
            <Check label={t("Cut path in the print PDF")} tip={t("Also draw the cut path inside the print PDF as an overprinting spot (VersaWorks-style RIPs). Off = the print file stays clean and the plotter reads the SVG/DXF/HPGL side-files.")} checked={p.cutInPdf} onChange={p.onCutInPdf} />
            <div className="row small">
              <Check label="DXF" title={t("Also write the contour as DXF R12 (cutter imports)")} checked={p.cut.dxf} onChange={(v) => p.onCut(true, p.cut.spot, v, p.cut.plt)} />
              <Check label="HPGL" title={t("Also write the contour as HPGL .plt (plotter-native)")} checked={p.cut.plt} onChange={(v) => p.onCut(true, p.cut.spot, p.cut.dxf, v)} />
            </div>
          </div>
        )}
        <Labelled label={t("Strategy")} tip={t("Nesting quality vs speed — Balanced answers instantly while you edit; Re-optimize runs its full 30s search that also rotates the real shapes (180° and free angles) hunting interlocks")}>
          <select value={p.strategy} onChange={(e) => p.onStrategy(e.target.value as Strategy)}>
            <option value="fast">{t("Fast")}</option>
            <option value="balanced">{t("Balanced")}</option>
            <option value="trueshape">{t("True-shape (beta)")}</option>
          </select>
        </Labelled>
        <Labelled label={t("Alignment")} tip={t("Where the unused sheet width goes — the layout shifts as a block")}>
          <select value={p.align} onChange={(e) => p.onAlign(e.target.value as SheetAlign)}>
            <option value="left">{t("Left")}</option>
            <option value="center">{t("Center")}</option>
            <option value="right">{t("Right")}</option>
          </select>
        </Labelled>
      </section>
    </aside>
  );
}

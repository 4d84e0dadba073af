// Lines of names and numbers turned into printable pieces: each drawn in the page and imported.
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { errorText } from "../bridge";
import { commands } from "../generated/commands";
import { NumberEntry } from "../controls/inputs";
import { fixedText, numberText } from "../controls/numberText";
import { Modal } from "../controls/Modal";
import type { Units } from "../job/units";
import type { Artwork } from "../types";
import { parseTeamLines, renderTeamPiece, teamPieceName, type TeamStyle } from "./teamNumbering";

const SAMPLE_LINES = "Rossi,10\nBianchi,7";
const PREVIEW_SCALE = 0.12;

function MmField({ label, mm, units, onMm }: { label: string; mm: number; units: Units; onMm: (mm: number) => void }) {
  const { i18n } = useTranslation();
  const us = units.unitLabel === "in";
  const shown = us ? fixedText(mm / 25.4, 3, i18n.language) : numberText(mm, i18n.language);
  return (
    <label className="length-field">
      <span className="control-label">{`${label} (${units.unitLabel})`}</span>
      <NumberEntry live shown={shown} rule={NON_NEGATIVE} onValue={(v) => onMm(us ? v * 25.4 : v)} />
    </label>
  );
}

const NON_NEGATIVE = { min: 0 };

export function TeamNumberingDialog({ units, onClose, onGenerated, onError }: {
  units: Units;
  onClose: () => void;
  onGenerated: (artworks: Artwork[], labels: string[]) => void;
  /** A failed import of a piece, for the job log. */
  onError: (text: string) => void;
}) {
  const { t } = useTranslation();
  const [text, setText] = useState(SAMPLE_LINES);
  const [font, setFont] = useState("Arial Black");
  const [numberHeightMm, setNumberHeight] = useState(200);
  const [nameHeightMm, setNameHeight] = useState(60);
  const [color, setColor] = useState("#111111");
  const [busy, setBusy] = useState(false);
  const preview = useRef<HTMLCanvasElement>(null);
  const entries = useMemo(() => parseTeamLines(text), [text]);
  const style: TeamStyle = useMemo(() => ({ font, numberHeightMm, nameHeightMm, color }), [font, numberHeightMm, nameHeightMm, color]);

  useEffect(() => {
    if (entries.length > 0 && preview.current) renderTeamPiece(entries[0], style, preview.current, PREVIEW_SCALE);
  }, [entries, style]);

  const generate = async () => {
    if (entries.length === 0) return;
    setBusy(true);
    try {
      const artworks: Artwork[] = [];
      const labels: string[] = [];
      for (const e of entries) {
        const canvas = document.createElement("canvas");
        const { widthMm, heightMm } = renderTeamPiece(e, style, canvas, 1);
        const pngB64 = canvas.toDataURL("image/png").replace(/^data:image\/png;base64,/, "");
        const r = await commands.importRendered({ name: teamPieceName(e), pngB64, widthMm, heightMm });
        if (r.kind === "ok" && r.artwork) {
          artworks.push(r.artwork);
          labels.push(e.name || e.number);
        }
      }
      onGenerated(artworks, labels);
      onClose();
    } catch (e) {
      onError(`numbering: ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal onClose={onClose} width={560} label={t("Team numbering")}>
      <h2>{t("Team numbering")}</h2>
      <div className="modal-body">
        <label className="control-label" htmlFor="team-lines">{t("One per line: Name,Number")}</label>
        <textarea id="team-lines" rows={6} style={{ fontFamily: "monospace", width: "100%" }} value={text} onChange={(e) => setText(e.target.value)} />
        <div className="row">
          <label className="length-field">
            <span className="control-label">{t("Font")}</span>
            <input type="text" value={font} onChange={(e) => setFont(e.target.value)} />
          </label>
          <MmField label={t("Number height")} mm={numberHeightMm} units={units} onMm={setNumberHeight} />
          <MmField label={t("Name height")} mm={nameHeightMm} units={units} onMm={setNameHeight} />
          <label className="length-field">
            <span className="control-label">{t("Color")}</span>
            <input type="color" value={color} onChange={(e) => setColor(e.target.value)} />
          </label>
        </div>
        <div className="team-preview checker"><canvas ref={preview} /></div>
      </div>
      <div className="modal-actions">
        <button type="button" className="secondary" onClick={onClose}>{t("Cancel")}</button>
        <button type="button" className="btn-green" disabled={busy} onClick={() => void generate()}>{busy ? "…" : `⚽ ${t("Generate pieces")}`}</button>
      </div>
    </Modal>
  );
}

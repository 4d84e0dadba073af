// Choosing the upscaling model and factor for one artwork, with a before-and-after preview.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { errorText } from "../bridge";
import { commands } from "../generated/commands";
import { Modal } from "../controls/Modal";
import { roundHalfUp } from "../job/units";
import type { Artwork } from "../types";
import { defaultFactor } from "../workspace/artworkRules";

type ModelChoice = "auto" | "art" | "photo";

export function EnhanceDialog({ art, exportDpi, onApplied, onClose }: { art: Artwork; exportDpi: number; onApplied: (a: Artwork) => void; onClose: () => void }) {
  const { t } = useTranslation();
  const [kind, setKind] = useState<"photo" | "art" | null>(null);
  const [model, setModel] = useState<ModelChoice>("auto");
  const [factor, setFactor] = useState<2 | 4>(() => defaultFactor(art, exportDpi));
  const [preview, setPreview] = useState<string[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [applying, setApplying] = useState(false);
  const [error, setError] = useState("");
  const open = useRef(true);
  useEffect(() => () => void (open.current = false), []);

  useEffect(() => {
    commands.aiClassify({ id: art.id }).then(
      (k) => open.current && setKind(k === "photo" ? "photo" : "art"),
      () => undefined,
    );
  }, [art.id]);

  useEffect(() => {
    let current = true;
    setPreview(null);
    setError("");
    setLoading(true);
    commands.aiUpscalePreview({ id: art.id, model: model === "auto" ? null : model }).then(
      (pair) => current && open.current && setPreview(pair),
      (e: unknown) => current && open.current && setError(errorText(e)),
    ).finally(() => current && open.current && setLoading(false));
    return () => {
      current = false;
    };
  }, [art.id, model]);

  const apply = () => {
    setApplying(true);
    setError("");
    commands.aiUpscale({ id: art.id, scale: factor, model: model === "auto" ? null : model }).then(
      (a) => {
        onApplied(a);
        onClose();
      },
      (e: unknown) => {
        if (!open.current) return;
        setError(errorText(e));
        setApplying(false);
      },
    );
  };

  const photo = model === "photo" || (model === "auto" && kind === "photo");
  const close = applying ? undefined : onClose;
  const box = (label: string, b64: string | undefined) => (
    <div className="enhance-preview">
      <div className="hint">{label}</div>
      <div className="enhance-checker">
        {b64 ? <img src={`data:image/png;base64,${b64}`} width={160} height={160} style={{ objectFit: "contain" }} alt={label} /> : <span>{loading ? "…" : "—"}</span>}
      </div>
    </div>
  );
  return (
    <Modal onClose={close} overlayCloses={!applying} width={480} label={t("Enhance resolution")}>
      <h2>{t("Enhance resolution")}</h2>
      <div className="modal-body">
        <div>
          <b>{art.name}</b>
          {` — ${art.originalWPx}×${art.originalHPx} px`}
          {art.dpiX != null && ` · ${roundHalfUp(art.dpiX)} DPI → ~${roundHalfUp(art.dpiX * factor)} DPI (${t("target")} ${exportDpi})`}
        </div>
        <div className="row">
          <select aria-label="model" value={model} onChange={(e) => setModel(e.target.value as ModelChoice)}>
            <option value="auto">{t("Auto") + (kind ? ` — ${t(kind === "photo" ? "photo detected" : "flat art detected")}` : "")}</option>
            <option value="art">{t("Flat art / logo")}</option>
            <option value="photo">{t("Photographic")}</option>
          </select>
          <select aria-label="factor" value={factor} onChange={(e) => setFactor(Number(e.target.value) === 4 ? 4 : 2)}>
            <option value={2}>×2</option>
            <option value={4}>×4</option>
          </select>
        </div>
        <div className="row">
          {box(t("Before (crop)"), preview?.[0])}
          {box(t("After"), preview?.[1])}
        </div>
        <div className="hint">
          {t("Runs entirely on this computer (Real-ESRGAN). The original stays restorable.")}
          {photo && ` ${t("Photo model: slower, better on gradients and skin.")}`}
        </div>
        {error && <div className="error-text">{error}</div>}
      </div>
      <div className="modal-actions">
        <button type="button" className="secondary" disabled={applying} onClick={onClose}>{t("Cancel")}</button>
        <button type="button" className="btn-green" disabled={applying || loading} onClick={apply}>
          {applying ? "…" : `✨ ${t("Enhance resolution")}`}
        </button>
      </div>
    </Modal>
  );
}

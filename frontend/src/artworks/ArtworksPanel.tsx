// The collapsible panel at the right of the Job tab: the import toolbar and one card per item,
// with the artwork tools that run on the back end (enhance, background, restore, halo clean-up).
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useFailure } from "../controls/notices";
import { assetUrl } from "../bridge";
import { commands } from "../generated/commands";
import { Icon } from "../controls/Icon";
import { poolSize, runPool } from "../controls/pool";
import { useJob } from "../job/JobContext";
import type { JobState } from "../job/reducer";
import type { Units } from "../job/units";
import type { Artwork, JobItem } from "../types";
import { defaultFactor, isLowDpi, isRasterEditable, lowDpiArtworks, scalePercent, sizeForPercent, withChangedArtworks } from "../workspace/artworkRules";
import { EnhanceDialog } from "./EnhanceDialog";
import { ClampedIntInput, LengthInput } from "./fields";
import type { AiStatus } from "../generated/commands";
import { ImportProgressLine } from "../import/ImportNotices";
import { useUnprintedText } from "./importNotes";
import type { ImportProgress } from "../import/importFlows";

export type { AiStatus } from "../generated/commands";
export interface AiProgress {
  done: number;
  total: number;
}

const NO_AI: AiStatus = { upscale: false, background: false, originals: [] };
export const HALO_THRESHOLD = 96;

export interface ArtworksPanelProps {
  units: Units;
  exportDpi: number;
  onImport: () => void;
  onImportCsv: () => void;
  /** How far the imports under way are: the import buttons wait while one runs. */
  importing?: ImportProgress | null;
  onNumbering: () => void;
  onFill: (itemId: string) => void;
  onAiProgress: (p: AiProgress | null) => void;
}

export function ArtworksPanel({ onImport, onImportCsv, importing = null, onNumbering, ...list }: ArtworksPanelProps) {
  const { t } = useTranslation();
  const [collapsed, setCollapsed] = useState(false);
  return (
    <aside className={`artworks-panel${collapsed ? " collapsed" : ""}`}>
      {collapsed ? (
        <button type="button" className="artworks-expand" title={t("Expand artworks panel")} onClick={() => setCollapsed(false)}>
          <span className="vertical-label">{`« ${t("ARTWORKS")}`}</span>
        </button>
      ) : (
        <>
          <div className="artworks-toolbar">
            <h3 className="section-title teal">{t("ARTWORKS")}</h3>
            <button type="button" className="secondary" title={t("Collapse artworks panel")} onClick={() => setCollapsed(true)}>»</button>
            <button type="button" className="btn-ic" disabled={importing !== null} aria-busy={importing !== null} onClick={onImport}><Icon name="download" />{t("Import files")}</button>
            <button type="button" className="secondary" disabled={importing !== null} title={t("Import an order CSV: file, quantity, customer")} onClick={onImportCsv}>CSV</button>
            <button type="button" className="secondary" title={t("Team numbering")} aria-label={t("Team numbering")} onClick={onNumbering}><Icon name="hash" /></button>
          </div>
          <ImportProgressLine progress={importing} />
          <ArtworkList {...list} />
        </>
      )}
    </aside>
  );
}

type ListProps = Pick<ArtworksPanelProps, "units" | "exportDpi" | "onFill" | "onAiProgress">;

export function ArtworkList({ units, exportDpi, onFill, onAiProgress }: ListProps) {
  const { t } = useTranslation();
  const { state, dispatch } = useJob();
  const [ai, setAi] = useState<AiStatus>(NO_AI);
  const [enhancing, setEnhancing] = useState<Artwork | null>(null);
  const [busy, setBusy] = useState<string[]>([]);
  const [batch, setBatch] = useState<AiProgress | null>(null);
  // Replies apply to the job as it stands when they arrive.
  const job = useRef<JobState>(state);
  job.current = state;
  const progress = useRef(onAiProgress);
  progress.current = onAiProgress;

  const refreshAi = useCallback(() => {
    commands.aiStatus().then((s) => setAi({ ...NO_AI, ...s }), () => undefined);
  }, []);
  useEffect(refreshAi, [refreshAi]);
  useEffect(() => () => progress.current(null), []);

  const putIn = useCallback(
    (changed: Artwork[], keepHeights = false) => {
      const s = job.current;
      const { artworks, items } = withChangedArtworks(s, changed, keepHeights);
      dispatch({ type: "loadJob", artworks, items, nest: s.nest });
    },
    [dispatch],
  );
  const info = (message: string) => dispatch({ type: "log", level: "info", message });
  const fail = useFailure();

  const applyChange = (a: Artwork, text: string) => {
    putIn([a]);
    info(text);
    refreshAi();
  };
  const mark = (id: string, on: boolean) => setBusy((b) => (on ? [...b, id] : b.filter((x) => x !== id)));

  const removeBackground = (art: Artwork) => {
    mark(art.id, true);
    commands.aiRemoveBackground({ id: art.id })
      .then((a) => applyChange(a, `Background removed: ${a.name}`), (e: unknown) => fail("bg-remove: ", e))
      .finally(() => mark(art.id, false));
  };
  const restore = (art: Artwork) => {
    commands.aiRestoreOriginal({ id: art.id }).then((a) => applyChange(a, `Restored original: ${a.name}`), (e: unknown) => fail("restore: ", e));
  };
  const cleanHalo = (art: Artwork) => {
    commands.cleanArtworkAlpha({ id: art.id, threshold: HALO_THRESHOLD }).then(
      (a) => {
        putIn([a], true);
        info(`Alpha cleanup: ${a.name}`);
      },
      (e: unknown) => fail("cleanup: ", e),
    );
  };
  const enhanceAll = async (list: Artwork[]) => {
    const n = list.length;
    const start = { done: 0, total: n };
    setBatch(start);
    progress.current(start);
    const results = await runPool(
      list,
      poolSize(),
      async (art) => {
        mark(art.id, true);
        try {
          return await commands.aiUpscale({ id: art.id, scale: defaultFactor(art, exportDpi), model: null });
        } finally {
          mark(art.id, false);
        }
      },
      (done) => {
        setBatch({ done, total: n });
        progress.current({ done, total: n });
      },
    );
    const enhanced: Artwork[] = [];
    for (const r of results) {
      if (r.status === "fulfilled") {
        enhanced.push(r.value);
        info(`Enhanced: ${r.value.name}`);
      } else fail("enhance: ", r.reason);
    }
    if (enhanced.length > 0) {
      putIn(enhanced);
      refreshAi();
    }
    setBatch(null);
    progress.current(null);
  };

  // the cards call what is current now, so that a card whose item and artwork are unchanged is not
  // drawn again when others come (hundreds at a time from an import)
  const latest = useRef({ removeBackground, restore, cleanHalo, onFill });
  latest.current = { removeBackground, restore, cleanHalo, onFill };
  const byId = useMemo(() => new Map(state.artworks.map((a) => [a.id, a])), [state.artworks]);

  if (state.items.length === 0) return <div className="hint artworks-empty">{t("No artworks yet. Import PNG, JPG, SVG or PDF files.")}</div>;
  const low = lowDpiArtworks(state.items, state.artworks, exportDpi);
  const locked = busy.length > 0 || batch !== null;
  return (
    <div className="artwork-list">
      {ai.upscale && low.length >= 2 && (
        <div className="enhance-all">
          <button type="button" className="btn-ic" disabled={locked} title={t("Enhance every low-resolution artwork (auto model, local)")} onClick={() => void enhanceAll(low)}>
            <Icon name="wand" />
            {batch ? `${t("Enhancing…")} ${batch.done}/${batch.total}` : `${t("Enhance all")} (${low.length})`}
          </button>
          {batch && <progress max={batch.total} value={batch.done} />}
        </div>
      )}
      {state.items.map((item) => {
        const art = byId.get(item.artworkId);
        return art ? (
          <ArtworkCard
            key={item.id}
            item={item}
            art={art}
            units={units}
            exportDpi={exportDpi}
            ai={ai}
            busy={busy.includes(art.id)}
            locked={locked}
            onEnhance={() => setEnhancing(art)}
            onBackground={() => latest.current.removeBackground(art)}
            onRestore={() => latest.current.restore(art)}
            onHalo={() => latest.current.cleanHalo(art)}
            onFill={() => latest.current.onFill(item.id)}
          />
        ) : null;
      })}
      {enhancing && (
        <EnhanceDialog art={enhancing} exportDpi={exportDpi} onApplied={(a) => applyChange(a, `Enhanced: ${a.name}`)} onClose={() => setEnhancing(null)} />
      )}
    </div>
  );
}

interface CardProps {
  item: JobItem;
  art: Artwork;
  units: Units;
  exportDpi: number;
  ai: AiStatus;
  busy: boolean;
  locked: boolean;
  onEnhance: () => void;
  onBackground: () => void;
  onRestore: () => void;
  onHalo: () => void;
  onFill: () => void;
}

function ColorBadge({ art }: { art: Artwork }) {
  const { t } = useTranslation();
  const mode = art.colorMode ?? "rgb";
  if (mode === "cmyk") return <span className="badge badge-cmyk" title={t("CMYK original: embedded untouched, raster effects unavailable")}>CMYK</span>;
  return <span className="badge badge-grey" title={t("Colorspace of the source file (preserved at export)")}>{mode === "gray" ? "GRAY" : "RGB"}</span>;
}

/** A PDF page's name as the file's name and the page ("p2/3"), or the name alone. */
export function nameAndPage(art: Pick<Artwork, "name" | "sourceType">): { file: string; page: string | null } {
  const m = art.sourceType === "pdf" ? / (p\d+\/\d+)$/.exec(art.name) : null;
  return m ? { file: art.name.slice(0, m.index), page: m[1] } : { file: art.name, page: null };
}

/** The artwork's name; a page of a PDF keeps its page in view when the file's name is cut short. */
function CardName({ art }: { art: Artwork }) {
  const { file, page } = nameAndPage(art);
  return (
    <div className="card-name" title={art.name}>
      <span className="card-file">{file}</span>
      {page && <span className="card-page">{` ${page}`}</span>}
    </div>
  );
}

/** A card is drawn again only when what it shows changes; its actions always reach the list's current ones. */
const ArtworkCard = memo(
  ArtworkCardView,
  (a: CardProps, b: CardProps) =>
    a.item === b.item && a.art === b.art && a.units === b.units && a.exportDpi === b.exportDpi && a.ai === b.ai && a.busy === b.busy && a.locked === b.locked,
);

function ArtworkCardView({ item, art, units, exportDpi, ai, busy, locked, onEnhance, onBackground, onRestore, onHalo, onFill }: CardProps) {
  const { t } = useTranslation();
  const { dispatch } = useJob();
  const low = isLowDpi(art, exportDpi);
  const editable = isRasterEditable(art);
  const unprintedText = useUnprintedText(art.id);
  return (
    <div className="artwork-card" data-item={item.id}>
      <div className="card-head">
        {art.thumbPath ? <img className="card-thumb" src={assetUrl(art.thumbPath)} alt="" decoding="async" loading="lazy" /> : <div className="card-thumb" />}
        <div className="card-title">
          <CardName art={art} />
          <div className="card-size">
            {/* one line where it fits, else the width and the height each on a line of its own */}
            <span className="card-dims">
              <span>{`${units.format(art.physicalWUm)} ×`}</span> <span>{`${units.format(art.physicalHUm)} ${units.unitLabel}`}</span>
            </span>
            {low && <span className="badge" title={t("Low resolution: print may look grainy")}>⚠️</span>}
            {!art.hasAlpha && <span className="badge dimmed" title={t("No transparency: the whole box counts as covered (white in quote)")}>ℹ️</span>}
            {art.isVector && <span className="badge badge-vector" title={t("Vector source: exported as vector, structure preserved")}>VECT</span>}
            <ColorBadge art={art} />
          </div>
        </div>
        <button type="button" className="icon-btn secondary" title={t("Remove")} aria-label={t("Remove")} onClick={() => dispatch({ type: "removeItem", itemId: item.id })}>
          <Icon name="x" />
        </button>
      </div>
      {unprintedText && (
        <div className="card-warning" title={t("This SVG holds text, which prints nothing: no fonts are loaded. Convert the text to outlines (paths) in the drawing program and import it again.")}>
          {`⚠ ${t("Text will not print")}`}
        </div>
      )}
      <div className="card-tools">
        <ClampedIntInput value={item.quantity} min={1} max={100_000} title={t("Qty")} onValue={(v) => dispatch({ type: "setQuantity", itemId: item.id, quantity: v })} />
        <label className="card-check" title={t("Rotate")}>
          <input type="checkbox" aria-label={t("Rotate")} checked={item.allowRotate} onChange={(e) => dispatch({ type: "setAllowRotate", itemId: item.id, allowRotate: e.target.checked })} />
          <Icon name="rotate" />
        </label>
        <span className="card-scale">
          <ClampedIntInput
            value={scalePercent(item, art)}
            min={1}
            max={1000}
            title={t("Proportional scale (100% = original size)")}
            onValue={(p) => {
              const { wUm, hUm } = sizeForPercent(p, art);
              dispatch({ type: "setItemSize", itemId: item.id, wUm, hUm });
            }}
          />
          %
        </span>
        <span className="card-bleed">
          <Icon name="scissors" />
          <LengthInput
            um={item.bleedUm}
            format={units.format}
            parseToUm={units.parseToUm}
            title={t("Bleed: positive steps the cut line inside the artwork, negative cuts outside leaving an unprinted border. Vector PDFs preset it from their TrimBox; 0 cuts at the edge.")}
            onUm={(um) => dispatch({ type: "setBleed", itemId: item.id, bleedUm: um })}
          />
          {units.unitLabel}
        </span>
        <input
          type="text"
          className="card-customer"
          placeholder={t("Customer/order")}
          value={item.customer ?? ""}
          onChange={(e) => dispatch({ type: "setCustomer", itemId: item.id, customer: e.target.value })}
        />
        {ai.upscale && editable && (
          <button type="button" className={`icon-btn${low ? " amber" : " secondary"}`} disabled={locked} title={`${t("Enhance resolution")} (Real-ESRGAN, ${t("local")})`} onClick={onEnhance}>
            {busy ? "…" : <Icon name="wand" />}
          </button>
        )}
        {ai.background && editable && (
          <button type="button" className="icon-btn secondary" disabled={locked} title={`${t("Remove background")} (ISNet, ${t("local")})`} onClick={onBackground}>
            {busy ? "…" : <Icon name="eraser" />}
          </button>
        )}
        {ai.originals.includes(art.id) && (
          <button type="button" className="icon-btn secondary" title={t("Restore the original file (undo AI edits)")} onClick={onRestore}>
            <Icon name="undo" />
          </button>
        )}
        <button type="button" className="icon-btn secondary" title={t("Fill remaining space with copies")} aria-label={t("Fill remaining space with copies")} onClick={onFill}>
          <Icon name="expand" />
        </button>
        {editable && (
          <button type="button" className="icon-btn secondary" title={t("Clean semi-transparent halo (DTF)")} onClick={onHalo}>
            <Icon name="sparkles" />
          </button>
        )}
      </div>
    </div>
  );
}

// Every user setting of the settings record, in one panel; each change is saved at once by the root.
import { type InputHTMLAttributes, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { dialogs, viewMadeFile } from "../bridge";
import { commands } from "../generated/commands";
import { HelpTip } from "../controls/HelpTip";
import { useFailure } from "../controls/notices";
import { Icon } from "../controls/Icon";
import { NumberEntry, ScaledNumberInput } from "../controls/inputs";
import { numberText, type NumberRule } from "../controls/numberText";
import { LANGUAGES } from "../i18n";
import type { AppSettings } from "../types";

export type ConsumableKey =
  | "inkCMinorPerL" | "inkMMinorPerL" | "inkYMinorPerL" | "inkKMinorPerL" | "inkWhiteMinorPerL"
  | "filmMinorPerSqm" | "glueMinorPerKg" | "inkCmykMlPerSqm" | "inkWhiteMlPerSqm" | "glueGPerSqm";
export type Consumables = Pick<AppSettings, ConsumableKey>;

export interface SettingsPanelProps {
  language: string;
  onLanguage: (code: string) => void;
  units: string;
  onUnits: (units: string) => void;
  markupBp: number;
  onMarkupBp: (v: number) => void;
  setupFeeMinor: number;
  onSetupFeeMinor: (v: number) => void;
  shopName: string;
  onShopName: (v: string) => void;
  ripDir: string;
  onRipDir: (v: string) => void;
  iccPath: string;
  onIccPath: (v: string) => void;
  apiPort: number;
  onApiPort: (v: number) => void;
  apiToken: string;
  onApiToken: (v: string) => void;
  webhookUrl: string;
  onWebhookUrl: (v: string) => void;
  exportNamePattern: string;
  onExportNamePattern: (v: string) => void;
  consumables: Consumables;
  onConsumable: (key: ConsumableKey, value: number) => void;
}

/** A port: a whole number from 0 to 65535. */
const PORT: NumberRule = { integer: true, min: 0, max: 65535 };
/** A laydown rate: a number not below 0, fractions kept. */
const LAYDOWN: NumberRule = { min: 0 };

/** A number field of the settings: committed once it reads whole, on Enter or on leaving it. */
function LiveNumber({ value, rule, onValue, ...rest }: Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "type" | "step"> & {
  value: number; rule: NumberRule; onValue: (v: number) => void;
}) {
  const { i18n } = useTranslation();
  return <NumberEntry {...rest} shown={numberText(value, i18n.language)} rule={rule} onValue={onValue} />;
}

function Field({ id, label, tip, children }: { id?: string; label: string; tip?: string; children: ReactNode }) {
  return (
    <div className="control-group">
      <div className="field-label">
        <label htmlFor={id}>{label}</label>
        {tip && <HelpTip text={tip} />}
      </div>
      {children}
    </div>
  );
}

function PathField({ id, label, tip, placeholder, value, onValue, browse, browseLabel }: {
  id: string; label: string; tip: string; placeholder: string; value: string; onValue: (v: string) => void; browse: () => void; browseLabel: string;
}) {
  return (
    <Field id={id} label={label} tip={tip}>
      <div className="control-row">
        <input id={id} type="text" placeholder={placeholder} value={value} onChange={(e) => onValue(e.target.value)} />
        <button type="button" className="secondary" onClick={browse}>
          {browseLabel}
        </button>
      </div>
    </Field>
  );
}

export function SettingsDropdown(p: SettingsPanelProps) {
  const { t } = useTranslation();
  const failed = useFailure();
  const browseRip = async () => {
    const chosen = await dialogs.open({ directory: true, title: t("Choose RIP folder"), defaultPath: p.ripDir || undefined }).catch(() => null);
    if (chosen && chosen[0]) p.onRipDir(chosen[0]);
  };
  const browseIcc = async () => {
    // the setting keeps the path, so it names the back end's own file
    const chosen = await dialogs.open({ filters: [{ name: "ICC profile", extensions: ["icc", "icm"] }], keptPath: true, title: t("Choose ICC profile") }).catch(() => null);
    if (chosen && chosen[0]) p.onIccPath(chosen[0]);
  };
  const c = p.consumables;
  const money = (key: ConsumableKey, label: string, id: string) => (
    <div className="cost-cell" key={key}>
      <label htmlFor={id}>{label}</label>
      <ScaledNumberInput id={id} value={c[key]} factor={100} onValue={(v) => p.onConsumable(key, v)} />
    </div>
  );
  const laydown = (key: ConsumableKey, label: string, id: string) => (
    <div className="cost-cell" key={key}>
      <label htmlFor={id}>{label}</label>
      <LiveNumber id={id} value={c[key]} rule={LAYDOWN} onValue={(v) => p.onConsumable(key, v)} />
    </div>
  );
  return (
    <div className="settings-dropdown" role="dialog" aria-label={t("Settings")}>
      <Field id="set-language" label={t("Language")} tip={t("Interface language")}>
        <select id="set-language" value={p.language} onChange={(e) => p.onLanguage(e.target.value)}>
          {LANGUAGES.map((l) => (
            <option key={l.code} value={l.code}>
              {l.name}
            </option>
          ))}
        </select>
      </Field>
      <Field id="set-units" label={t("Measurement Unit")} tip={t("Millimeters (SI) or inches (US) in every size field")}>
        <select id="set-units" value={p.units} onChange={(e) => p.onUnits(e.target.value)}>
          <option value="SI">{t("International System (SI)")}</option>
          <option value="US">{t("US Customary (US)")}</option>
        </select>
      </Field>

      <Field id="set-markup" label={t("Markup %")} tip={t("Commercial margin on the measured costs — suggested price = costs × (1 + markup) + setup fee")}>
        <ScaledNumberInput id="set-markup" value={p.markupBp} factor={100} onValue={p.onMarkupBp} />
      </Field>
      <Field id="set-setup-fee" label={t("Setup fee")} tip={t("Fixed amount added once to every suggested price (machine setup, order handling)")}>
        <ScaledNumberInput id="set-setup-fee" value={p.setupFeeMinor} factor={100} onValue={p.onSetupFeeMinor} />
      </Field>

      <div className="divider" />
      <Field id="set-shop" label={t("Shop name (quotes)")} tip={t("Company name printed on the quote PDF header")}>
        <input id="set-shop" type="text" value={p.shopName} onChange={(e) => p.onShopName(e.target.value)} />
      </Field>
      <PathField id="set-rip" label={t("RIP hotfolder (direct export)")} tip={t("Folder watched by your RIP software — the RIP button in the status bar exports straight into it, no dialogs")}
        placeholder="/path/to/rip/in" value={p.ripDir} onValue={p.onRipDir} browse={browseRip} browseLabel={t("Browse") + "…"} />
      <PathField id="set-icc" label={t("ICC profile (soft-proof)")} tip={t("Printer .icc profile used by the Output preview to simulate the printable colors (soft-proof); exported files are not converted")}
        placeholder="/path/to/printer.icc" value={p.iccPath} onValue={p.onIccPath} browse={browseIcc} browseLabel={t("Browse") + "…"} />

      <div className="divider" />
      <div className="field-label">
        <b>{t("Consumable costs (quote)")}</b>
        <HelpTip text={t("Used only for the quote: ink, film and glue amounts are measured from the nested layout and priced with these rates")} />
      </div>
      <div className="control-group">
        <div className="field-label">{t("Ink cost per liter")}</div>
        <div className="cost-grid">
          {money("inkCMinorPerL", "C", "set-ink-c")}
          {money("inkMMinorPerL", "M", "set-ink-m")}
          {money("inkYMinorPerL", "Y", "set-ink-y")}
          {money("inkKMinorPerL", "K", "set-ink-k")}
          {money("inkWhiteMinorPerL", t("White ink"), "set-ink-white")}
        </div>
      </div>
      <Field id="set-film" label={t("Film /m²")} tip={t("Film / transfer sheet cost per square meter")}>
        <ScaledNumberInput id="set-film" value={c.filmMinorPerSqm} factor={100} onValue={(v) => p.onConsumable("filmMinorPerSqm", v)} />
      </Field>
      <Field id="set-glue" label={t("Glue /kg")} tip={t("Hot-melt adhesive powder cost per kilogram (DTF)")}>
        <ScaledNumberInput id="set-glue" value={c.glueMinorPerKg} factor={100} onValue={(v) => p.onConsumable("glueMinorPerKg", v)} />
      </Field>
      <div className="control-group">
        <div className="field-label">
          {t("Printer laydown calibration")}
          <HelpTip text={t("Full-coverage laydown of your printer: ml per m² for one CMYK channel, ml per m² of white underbase, powder g per m². 0 = typical DTF defaults (5 / 8 / 15).")} />
        </div>
        <div className="cost-grid">
          {laydown("inkCmykMlPerSqm", "CMYK ml/m²", "set-laydown-cmyk")}
          {laydown("inkWhiteMlPerSqm", t("White ink") + " ml/m²", "set-laydown-white")}
          {laydown("glueGPerSqm", t("Glue") + " g/m²", "set-laydown-glue")}
        </div>
        <div className="hint">{t("Quantities are measured from the layout (per-channel coverage)")}</div>
      </div>

      <div className="divider" />
      <div className="field-label">
        <b>{t("Order API (local)")}</b>
        <HelpTip text={t("Local HTTP endpoint (127.0.0.1) for webshop/order-desk integrations: POST /order with file paths, quantity and customer. 0 = off. Applied at the next app start.")} />
      </div>
      <div className="control-row">
        <div className="control-group">
          <label className="field-label" htmlFor="set-port">
            {t("Port")}
          </label>
          <LiveNumber id="set-port" style={{ width: 90 }} value={p.apiPort} rule={PORT} onValue={p.onApiPort} />
        </div>
        <div className="control-group" style={{ flex: 1 }}>
          <label className="field-label" htmlFor="set-token">
            {t("Token (optional)")}
          </label>
          <input id="set-token" type="password" placeholder="X-Api-Token header" spellCheck={false} autoComplete="off" value={p.apiToken} onChange={(e) => p.onApiToken(e.target.value)} />
        </div>
      </div>
      <button
        type="button"
        className="secondary btn-ic"
        title={t("Step-by-step guide: what these settings do and what an external program must send")}
        onClick={() =>
          // in a browser the back end hands the page over to be shown in a tab, as the quote preview
          void viewMadeFile(async () => {
            await commands.openDocs({ page: "order-api" });
            return true;
          }).catch((e: unknown) => failed("docs: ", e))
        }
      >
        <Icon name="help" />
        {t("Order API documentation")}
      </button>
      <div className="hint">{t("Takes effect at the next app start")}</div>

      <div className="divider" />
      <div className="field-label">
        <b>{t("Export automation")}</b>
      </div>
      <Field id="set-webhook" label={t("Export webhook URL")} tip={t("POSTed a JSON summary after every completed export (files, sheets, job name). Empty = off.")}>
        <input id="set-webhook" type="text" spellCheck={false} placeholder="https://example.com/hooks/tessaran" value={p.webhookUrl} onChange={(e) => p.onWebhookUrl(e.target.value)} />
      </Field>
      <Field id="set-pattern" label={t("Export name pattern")} tip={t("Variables: {job} {preset} {customer} {date} {time}. Empty = {job}_{date}-{time}. Applies to the export dialog proposal, batch and hotfolders.")}>
        <input id="set-pattern" type="text" spellCheck={false} placeholder="{job}_{date}-{time}" value={p.exportNamePattern} onChange={(e) => p.onExportNamePattern(e.target.value)} />
      </Field>
    </div>
  );
}

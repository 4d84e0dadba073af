// The first-use welcome: three steps, sample artwork or an empty start.
import { useTranslation } from "react-i18next";
import logo from "../assets/logo.png";
import { Modal } from "../controls/Modal";

const STEPS: [string, string, string][] = [
  ["1", "Import", "Drag PNG/JPG/SVG/PDF onto the window — sizes come from the file metadata."],
  ["2", "Optimize", "The layout packs itself. Drag pieces, lock them (L), rotate (R), fill leftover space (⤢)."],
  ["3", "Export", "Real-size PDF for the RIP, CSV costs, cut contour."],
];

export function WelcomeDialog({ onSamples, onEmpty }: { onSamples: () => void; onEmpty: () => void }) {
  const { t } = useTranslation();
  return (
    <Modal width={520} onClose={onEmpty} className="welcome" label={t("Welcome to Tessaran")}>
      <h2 className="welcome-title">
        <img src={logo} width={28} height={28} alt="" />
        {t("Welcome to Tessaran")}
      </h2>
      <div className="modal-body">
        {STEPS.map(([n, title, line]) => (
          <div className="welcome-step" key={n}>
            <span className="step-disc">{n}</span>
            <div>
              <b>{t(title)}</b>
              <div className="hint-line">{t(line)}</div>
            </div>
          </div>
        ))}
        <p>{"💡 " + t("Press ? anytime to see all keyboard shortcuts.")}</p>
      </div>
      <div className="modal-actions">
        <button type="button" onClick={onSamples}>
          {"🎨 " + t("Try with sample artwork")}
        </button>
        <button type="button" className="secondary" onClick={onEmpty}>
          {t("Start empty")}
        </button>
      </div>
    </Modal>
  );
}

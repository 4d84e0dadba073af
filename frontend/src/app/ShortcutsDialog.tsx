// The keyboard shortcuts of the sheet canvas and the page.
import { useTranslation } from "react-i18next";
import { Modal } from "../controls/Modal";

/** Key column: [text, translated?]; action column: a text key. */
const ROWS: [string, boolean, string][] = [
  ["Click a piece", true, "Select it (toolbar shows rotate/lock/align)"],
  ["Drag a piece", true, "Move it — snaps to margins and neighbours"],
  ["←↑→↓", false, "Move selection 1 mm (Shift = 10 mm)"],
  ["R", false, "Rotate selection 90°"],
  ["L", false, "Lock / unlock rotation (piece can still move)"],
  ["Del / ⌫", false, "Remove selection"],
  ["⌘/Ctrl + Z", false, "Undo"],
  ["⌘/Ctrl + Shift + Z", false, "Redo"],
  ["⌘/Ctrl + D", false, "Duplicate selection"],
  ["Mouse wheel", true, "Zoom the sheet"],
  ["Shift + drag", true, "Marquee select (multiple pieces)"],
  ["Drag empty area", true, "Pan the view"],
  ["Esc", false, "Close dialogs"],
  ["?", false, "This panel"],
];

export function ShortcutsDialog({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  return (
    <Modal width={420} onClose={onClose} overlayCloses className="shortcuts" label={t("Keyboard shortcuts")}>
      <h2>{t("Keyboard shortcuts")}</h2>
      <div className="modal-body">
        <table className="shortcuts-table">
          <tbody>
            {ROWS.map(([keys, translated, action]) => (
              <tr key={action}>
                <td>
                  <code>{translated ? t(keys) : keys}</code>
                </td>
                <td>{t(action)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <div className="modal-actions">
        <button type="button" onClick={onClose}>
          {t("Close")}
        </button>
      </div>
    </Modal>
  );
}

// The layout checks that the browser tests and the window's test both run inside the page: plain
// script text (no imports), evaluated as it stands followed by a call of one of its functions.
//
// layoutProblems() reads the boxes of what the operator has to see whole — the header, the side
// panels, the status bar's items, the export buttons, the toast, the canvas and its controls, an
// open dialog — and lists what is wrong with them: a box outside the window, two boxes that lie
// over each other, a text cut by its own box or by a clipping parent, a canvas narrower than half
// the window, a dialog's button hidden or its body scrolling without a scroll bar or running past
// its width, a field's message over another field, the fitted sheet under a control floating over
// the canvas. An empty list is a layout that holds.
//
// fillJob() orders 5, 4 and 2 copies of the first three artworks (11 pieces) and gives the first
// a customer, through the job store's test hook.
//
// overlapThreePieces() turns a nested job into one with overlapping pieces and two selected (the
// status bar then shows the warning, the rotate, lock and alignment buttons).

/* eslint-disable no-unused-vars */
function fillJob() {
  const store = window.__tessaranJob;
  const items = store ? store.state.items : [];
  if (items.length < 3) return "fewer than three items";
  [5, 4, 2].forEach((quantity, i) => store.dispatch({ type: "setQuantity", itemId: items[i].id, quantity }));
  store.dispatch({ type: "setCustomer", itemId: items[0].id, customer: "Rossi SRL / 2231" });
  return "ok";
}

function overlapThreePieces() {
  const store = window.__tessaranJob;
  const nest = store && store.state.nest;
  if (!nest || nest.placements.length < 3) return "no nest with three pieces";
  const [a, b, c] = nest.placements;
  for (const p of [b, c]) {
    store.dispatch({ type: "movePlacement", id: p.id, xUm: a.xUm, yUm: a.yUm, sheetIndex: a.sheetIndex, recordUndo: true });
  }
  store.dispatch({ type: "setSelection", selection: [a.id, b.id] });
  return "ok";
}

/** The page box of the sheets as the canvas drew them last, from its view and the job's sheets. */
function sheetOnScreen(canvas) {
  const store = window.__tessaranJob;
  const view = (canvas.dataset.view || "").split(" ").map(Number);
  const sheets = store && store.state.nest ? store.state.nest.sheets : [];
  if (view.length !== 3 || sheets.length === 0) return null;
  const [scale, ox, oy] = view;
  const w = Math.max(...sheets.map((s) => s.widthUm));
  const h = sheets.reduce((sum, s) => sum + s.heightUm, 0) + 20000 * (sheets.length - 1);
  const c = canvas.getBoundingClientRect();
  return { left: c.left + ox, top: c.top + oy, right: c.left + ox + w * scale, bottom: c.top + oy + h * scale, width: w * scale, height: h * scale };
}

function layoutProblems() {
  const W = window.innerWidth;
  const H = window.innerHeight;
  const problems = [];
  const EPS = 0.5;

  const visible = (el) => {
    if (!el.isConnected) return false;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) return false;
    const cs = getComputedStyle(el);
    return cs.visibility !== "hidden" && cs.display !== "none";
  };
  const all = (sel, root) => [...(root || document).querySelectorAll(sel)].filter(visible);
  const name = (el) => {
    const text = (el.getAttribute("aria-label") || el.getAttribute("title") || el.textContent || el.getAttribute("placeholder") || "").trim();
    const cls = typeof el.className === "string" && el.className ? "." + el.className.trim().split(/\s+/).join(".") : "";
    return `${el.tagName.toLowerCase()}${cls}${text ? ` "${text.slice(0, 40)}"` : ""}`;
  };
  const box = (el) => el.getBoundingClientRect();
  const fmt = (r) => `[${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}×${Math.round(r.height)}]`;
  const overlap = (p, q) => Math.min(p.right, q.right) - Math.max(p.left, q.left) > EPS && Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top) > EPS;
  const within = (r, o) => r.left >= o.left - EPS && r.top >= o.top - EPS && r.right <= o.right + EPS && r.bottom <= o.bottom + EPS;

  // 1. Inside the window.
  const whole = [
    ".app-header", ".tab-button", ".header-actions > *", ".sidebar", ".artworks-panel", ".preview-area", ".status-bar",
    ".status-row > *", ".export-overlay button", ".toast", ".canvas-controls", "canvas.sheet-canvas-surface", ".modal-box",
    ".modal-actions button", ".settings-dropdown",
  ];
  for (const sel of whole) for (const el of all(sel)) if (!within(box(el), { left: 0, top: 0, right: W, bottom: H })) problems.push(`outside the ${W}×${H} window: ${name(el)} ${fmt(box(el))}`);

  // 2. Boxes that must not lie over each other: the children of each of these containers, and the
  // things floating over the work area.
  const disjoint = (els, what) => {
    for (let i = 0; i < els.length; i++)
      for (let j = i + 1; j < els.length; j++)
        if (overlap(box(els[i]), box(els[j]))) problems.push(`${what}: ${name(els[i])} ${fmt(box(els[i]))} overlaps ${name(els[j])} ${fmt(box(els[j]))}`);
  };
  const containers = [
    ".app-header", ".tabs", ".header-actions", ".job-workspace", ".status-bar", ".status-row", ".export-overlay", ".artworks-toolbar",
    ".card-head", ".card-tools", ".modal-box", ".modal-body", ".modal-body .row", ".modal-actions",
  ];
  // (a dialog's overlay lies over the whole page by design)
  const laidOut = (el) => visible(el) && !el.classList.contains("modal-overlay");
  for (const sel of containers) for (const c of all(sel)) disjoint([...c.children].filter(laidOut), `in ${sel}`);
  disjoint([...all(".export-overlay"), ...all(".toast"), ...all(".canvas-controls")], "over the work area");

  // 3. Boxes that must stay inside their own part of the page.
  const inside = [
    [".export-overlay", ".work-area"], [".toast", ".work-area"], [".canvas-controls", ".work-area"],
    [".status-row > *", ".status-row"], [".status-row", ".job-workspace"], [".card-tools > *", ".artwork-card"],
    [".team-preview canvas", ".team-preview"], [".modal-body", ".modal-box"], [".modal-actions button", ".modal-box"],
    [".lang-toggle button", ".modal-box"], [".modal-box h2", ".modal-box"],
  ];
  for (const [sel, outer] of inside)
    for (const el of all(sel)) {
      const o = el.parentElement && el.parentElement.closest(outer);
      if (o && !within(box(el), box(o))) problems.push(`out of its ${outer}: ${name(el)} ${fmt(box(el))} in ${fmt(box(o))}`);
    }

  // 4. Texts cut short: by their own box (a wider content than the box, a placeholder longer than
  // the field) or by a parent that clips without scrolling (below a panel that scrolls, the panel
  // is what has to fit).
  const ctx = document.createElement("canvas").getContext("2d");
  const textWidth = (el, text) => {
    const cs = getComputedStyle(el);
    ctx.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    return ctx.measureText(text).width;
  };
  const whole_text = [
    ".tab-button", ".header-actions button", ".status-row > *", ".status-row button", ".status-row label", ".export-overlay button",
    ".artworks-toolbar > *", ".card-tools input", ".modal-actions button", ".modal-body label", ".modal-body .control-label",
    ".card-page", ".choice",
  ];
  for (const sel of whole_text)
    for (const el of all(sel)) {
      if (el.tagName === "SELECT") continue; // a choice shows its option as the browser draws it
      if (el.tagName === "INPUT") {
        const type = el.getAttribute("type") || "text";
        if (type !== "text" && type !== "number") continue;
        const cs = getComputedStyle(el);
        const room = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
        const text = el.value !== "" ? el.value : el.getAttribute("placeholder") || "";
        // a number field keeps room for its spin buttons
        const need = textWidth(el, text) + (type === "number" ? 14 : 0);
        if (need > room + 1) problems.push(`text cut in ${name(el)}: ${Math.round(need)} px of text in ${Math.round(room)} px`);
        continue;
      }
      if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX !== "visible") problems.push(`text cut in ${name(el)}: ${el.scrollWidth} px of content in ${el.clientWidth} px`);
      const r = box(el);
      for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
        const cs = getComputedStyle(p);
        // a panel that scrolls shows what lies beyond its edge when scrolled; it is checked itself
        if (["auto", "scroll"].includes(cs.overflowX) || ["auto", "scroll"].includes(cs.overflowY)) break;
        if ((cs.overflowX === "hidden" || cs.overflowX === "clip" || cs.overflowY === "hidden" || cs.overflowY === "clip") && !within(r, box(p))) {
          problems.push(`clipped by ${name(p)}: ${name(el)} ${fmt(r)} in ${fmt(box(p))}`);
          break;
        }
      }
    }

  // 4b. A dialog's buttons are there to be pressed: nothing lies over their middle, and a dialog
  // body that scrolls shows its scroll bar.
  for (const el of all(".modal-actions button, .lang-toggle button")) {
    const r = box(el);
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!hit || !(hit === el || el.contains(hit))) problems.push(`hidden: ${name(el)} ${fmt(r)} under ${hit ? name(hit) : "nothing"}`);
  }
  for (const el of all(".modal-body")) {
    if (el.scrollHeight > el.clientHeight + 1 && el.offsetWidth - el.clientWidth - parseFloat(getComputedStyle(el).borderLeftWidth) - parseFloat(getComputedStyle(el).borderRightWidth) < 4)
      problems.push(`a dialog body scrolls without a scroll bar: ${name(el)}`);
    // what runs past its right edge is cut for the reader
    if (el.scrollWidth > el.clientWidth + 1) problems.push(`a dialog body runs ${el.scrollWidth - el.clientWidth} px past its width: ${name(el)}`);
  }

  // 4c. A field's message of a refused entry lies over no other field, label or button.
  const controls = all("input, select, textarea, button, label, .control-label, .field-label");
  for (const msg of all(".field-message")) {
    const field = document.querySelector(`[aria-errormessage="${msg.id}"]`);
    // (under an open dialog the message is covered with its field)
    const dialog = document.querySelector(".modal-overlay");
    if (dialog && field && !dialog.contains(field)) continue;
    for (const c of controls)
      if (!(field && c.contains(field)) && overlap(box(msg), box(c))) problems.push(`the message ${name(msg)} ${fmt(box(msg))} lies over ${name(c)} ${fmt(box(c))}`);
  }

  // 5. The sheet keeps at least half the window's width, and the fitted drawing (from the view the
  // canvas drew last, while no one zoomed) lies clear of the controls floating over it.
  const canvas = all("canvas.sheet-canvas-surface")[0];
  if (!canvas) {
    if (!all(".modal-box").length) problems.push("no sheet canvas");
  } else {
    if (box(canvas).width < W / 2) problems.push(`canvas ${Math.round(box(canvas).width)} px wide, less than half of ${W} px`);
    const drawn = sheetOnScreen(canvas);
    if (drawn)
      for (const el of all("[data-over-canvas]"))
        if (overlap(drawn, box(el))) problems.push(`the sheet ${fmt(drawn)} lies under ${name(el)} ${fmt(box(el))}`);
  }

  const boxes = {};
  for (const [key, sel] of [["canvas", "canvas.sheet-canvas-surface"], ["statusBar", ".status-bar"], ["exportButtons", ".export-overlay"], ["toast", ".toast"], ["dialog", ".modal-box"]]) {
    const el = all(sel)[0];
    if (el) boxes[key] = fmt(box(el));
  }
  // the lines each row of the status bar takes: its items by the middle of their boxes
  const statusLines = all(".status-row").map((row) => {
    const middles = [...row.children].filter(visible).map((el) => (box(el).top + box(el).bottom) / 2).sort((a, b) => a - b);
    return middles.filter((m, i) => i === 0 || m - middles[i - 1] > 8).length;
  });
  return { problems: [...new Set(problems)], boxes, statusItems: all(".status-row > *").length, statusLines };
}

// The page's only road to the back end; every other file of the page calls these and never looks
// at a transport itself. By concern:
// - transport: commands over the desktop shell's script-message handler "tessaran" or over the
//   loopback HTTP transport (POST /ipc/<command>, the token read once from the page URL);
// - events: the back end's events (the shell's window.__tessaranEvent, or server-sent events on
//   /events) and file drags over the page;
// - uploads: a browser's files sent to POST /upload, so that the rest of the page handles paths;
// - dialogs: the native dialogs, or a browser's picker and prompts;
// - opener: thumbnails' asset URLs, files shown to the operator and web addresses.
export { CommandError, errorText, httpToken, invoke, transportMode, type Json, type TransportMode } from "./bridge/transport";
export { listen, onFileDrop, type EventHandler, type FileDropEvent, type Unlisten } from "./bridge/events";
export { shownPath, uploadFile, uploadFiles } from "./bridge/uploads";
export { dialogs, type DialogFilter, type DialogOptions, type OpenWatch } from "./bridge/dialogs";
export { assetUrl, openExternal, viewMadeFile } from "./bridge/opener";

// What the page needs of the web view; an older one gets a static page instead of the application.

export function missingFeatures(w: Window & typeof globalThis = window): string[] {
  const missing: string[] = [];
  if (typeof w.Promise?.allSettled !== "function") missing.push("Promise.allSettled");
  if (typeof w.String?.prototype?.replaceAll !== "function") missing.push("String.replaceAll");
  if (typeof w.ResizeObserver !== "function") missing.push("ResizeObserver");
  if (typeof w.queueMicrotask !== "function") missing.push("queueMicrotask");
  if (typeof w.BigInt !== "function") missing.push("BigInt");
  return missing;
}

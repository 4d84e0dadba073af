// Shown instead of the application when the web view lacks what the page needs; not translated.

export function UnsupportedWebViewScreen({ missing, userAgent }: { missing: string[]; userAgent: string }) {
  return (
    <div style={{ maxWidth: 560, margin: "15vh auto 0", padding: 24, color: "#ddd", fontFamily: "sans-serif" }}>
      <h1>Sistema operativo non supportato / Unsupported OS</h1>
      <p>La WebView di questo sistema è troppo vecchia per Tessaran. Aggiorna macOS (minimo 11.0 con Safari aggiornato) e riprova.</p>
      <p>This system's WebView is too old for Tessaran. Please update macOS (11.0 minimum, with Safari up to date) and retry.</p>
      <p style={{ fontSize: 12, color: "#888" }}>
        {`Missing: ${missing.join(", ")}`}
        <br />
        {userAgent}
      </p>
    </div>
  );
}

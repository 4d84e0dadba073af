// A script module that only some actions need is fetched on its first use. The bundler's dynamic
// import adds one module-preload link per dependency (copying the page's nonce when it has one)
// before the module itself; this keeps the loaded module for later uses.

export function lazyModule<M>(load: () => Promise<M>): () => Promise<M> {
  let loading: Promise<M> | null = null;
  return () => {
    if (!loading) {
      loading = load().catch((e: unknown) => {
        loading = null; // a failed load may be retried by the next use
        throw e instanceof Error ? e : new Error(String(e));
      });
    }
    return loading;
  };
}

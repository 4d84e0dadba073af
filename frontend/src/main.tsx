import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Probe } from "./Probe";

const root = document.getElementById("root")!;
createRoot(root).render(
  <StrictMode>
    <Probe />
  </StrictMode>,
);

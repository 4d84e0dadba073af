// Shared by every unit test file. The waits of Testing Library are safety nets, not measurements:
// a whole-page render on a busy two-core machine can take seconds, so a wait gives up only well
// past that, and a passing wait returns as soon as its state is there.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 50_000 });

// Mounts the Account view alone on a blank page, for the browser checks of its flows.
import "../../src/styles/main.css";
import "../../src/styles/fonts.css";
import "../../src/i18n";
import { AccountView } from "../../src/account";
import { mountPage } from "../../src/entries/mount";

const root = document.createElement("div");
root.id = "root";
document.body.append(root);
mountPage(<AccountView active onOpenDiagnostics={() => ((window as unknown as { __diag: boolean }).__diag = true)} />);

// Keeps a failing view to itself: an error thrown while a view draws replaces that view with its
// own notice and reaches the native log, while the tab strip, the footer and the other views go
// on working. A new reset key (the view's tab opened again) draws the view anew.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { reportUiError } from "./reporter";
import "./viewError.css";

function ViewErrorNotice({ page }: { page: boolean }) {
  const { t } = useTranslation();
  return (
    <div className="va-view-error" data-view-error="">
      <p className="va-error" role="alert">
        {t(page ? "shell.pageError" : "shell.viewError")}
      </p>
    </div>
  );
}

interface ViewBoundaryProps {
  /** The view's name in the log line, for example "items". */
  name: string;
  /** Changing it clears a caught error, so the view is drawn again. */
  resetKey?: unknown;
  /** A whole page (minimap, viewer, price tip) rather than one tab of the main window. */
  page?: boolean;
  children?: ReactNode;
}

interface ViewBoundaryState {
  failed: boolean;
  resetKey: unknown;
}

export class ViewBoundary extends Component<ViewBoundaryProps, ViewBoundaryState> {
  state: ViewBoundaryState = { failed: false, resetKey: this.props.resetKey };

  static getDerivedStateFromError(): Partial<ViewBoundaryState> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: ViewBoundaryProps, state: ViewBoundaryState): Partial<ViewBoundaryState> | null {
    return Object.is(props.resetKey, state.resetKey) ? null : { failed: false, resetKey: props.resetKey };
  }

  componentDidCatch(error: unknown, _info: ErrorInfo): void {
    reportUiError(error, this.props.name);
  }

  render(): ReactNode {
    return this.state.failed ? <ViewErrorNotice page={this.props.page === true} /> : this.props.children;
  }
}

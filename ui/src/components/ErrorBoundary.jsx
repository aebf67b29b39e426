// Contains a rendering failure of its descendants: instead of them it shows
// what failed, with a way to render them again and to copy a report.
import { Component } from "react";
import { dictionary_for } from "../i18n/dictionaries.js";
import { error_report_text } from "../lib/error_report.js";
import { CheckIcon, WarningIcon } from "./icons.jsx";

const copied_duration_ms = 2000;

function document_language() {
  const lang = typeof document === "undefined" ? "" : document.documentElement.lang ?? "";
  return lang.toLowerCase().startsWith("tr") ? "tr" : "en";
}

export class ErrorBoundary extends Component {
  constructor(props) {
    super(props);
    this.state = { hasError: false, error: null, errorInfo: null, copied: false };
    this.copied_timer = null;
    this.retry = this.retry.bind(this);
    this.copy_error = this.copy_error.bind(this);
  }

  static getDerivedStateFromError(error) {
    return { hasError: true, error };
  }

  componentDidCatch(error, errorInfo) {
    console.error("ErrorBoundary caught an unhandled error:", error, errorInfo);
    this.setState({ errorInfo });
  }

  componentWillUnmount() {
    clearTimeout(this.copied_timer);
  }

  retry() {
    clearTimeout(this.copied_timer);
    this.setState({ hasError: false, error: null, errorInfo: null, copied: false });
    this.props.onReset?.();
  }

  async copy_error() {
    const text = error_report_text(this.state.error, this.state.errorInfo?.componentStack);
    try {
      await navigator.clipboard.writeText(text);
    } catch (error) {
      console.error("Could not copy the error report:", error);
      return;
    }
    this.setState({ copied: true });
    clearTimeout(this.copied_timer);
    this.copied_timer = setTimeout(() => this.setState({ copied: false }), copied_duration_ms);
  }

  render() {
    if (!this.state.hasError) return this.props.children;

    const texts = dictionary_for(this.props.language ?? document_language()).app.errorBoundary;
    const { error, copied } = this.state;
    return (
      <div className="error-boundary" role="alert" aria-live="assertive">
        <div className="error-boundary-card">
          <WarningIcon size={30} className="error-boundary-icon" />
          <h2 className="error-boundary-title">{this.props.fallbackTitle ?? texts.title}</h2>
          <p className="error-boundary-message">{this.props.fallbackMessage ?? texts.message}</p>
          <div className="error-boundary-actions">
            <button type="button" className="btn btn-primary" onClick={this.retry}>
              {texts.retry}
            </button>
            <button type="button" className="btn btn-secondary" onClick={this.copy_error}>
              {copied ? (
                <>
                  <CheckIcon size={14} /> {texts.copied}
                </>
              ) : (
                texts.copyError
              )}
            </button>
          </div>
          <details className="error-boundary-details">
            <summary>{texts.showDetails}</summary>
            <pre className="mono">
              {String(error)}
              {error?.stack ? `\n\n${error.stack}` : ""}
            </pre>
          </details>
        </div>
      </div>
    );
  }
}

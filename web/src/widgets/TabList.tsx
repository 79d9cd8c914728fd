// A tab list with roving focus: only the selected tab is in the keyboard order, the arrow keys
// move the selection (wrapping around), Home and End jump to the ends, and the focus follows.
import { useRef, type KeyboardEvent, type ReactNode } from "react";

export interface TabItem<T extends string> {
  id: T;
  label: ReactNode;
  icon?: ReactNode;
}

export interface TabListProps<T extends string> {
  items: ReadonlyArray<TabItem<T>>;
  active: T;
  onSelect: (id: T) => void;
  label: string;
  /** Prefix of the tab and panel element ids. */
  idPrefix: string;
  className: string;
  itemClassName: string;
  orientation?: "vertical" | "horizontal";
  /** One panel shows the selected tab's content, so only that tab can point at a panel. */
  sharedPanel?: boolean;
}

export const tabId = (prefix: string, id: string) => `${prefix}-tab-${id}`;
export const panelId = (prefix: string, id: string) => `${prefix}-panel-${id}`;

export function TabList<T extends string>({
  items,
  active,
  onSelect,
  label,
  idPrefix,
  className,
  itemClassName,
  orientation = "vertical",
  sharedPanel = false,
}: TabListProps<T>) {
  const buttons = useRef(new Map<T, HTMLButtonElement>());
  const move = (to: number) => {
    const item = items[(to + items.length) % items.length];
    onSelect(item.id);
    buttons.current.get(item.id)?.focus();
  };
  const onKeyDown = (e: KeyboardEvent<HTMLButtonElement>, index: number) => {
    switch (e.key) {
      case "ArrowDown":
      case "ArrowRight":
        move(index + 1);
        break;
      case "ArrowUp":
      case "ArrowLeft":
        move(index - 1);
        break;
      case "Home":
        move(0);
        break;
      case "End":
        move(items.length - 1);
        break;
      default:
        return;
    }
    e.preventDefault();
  };
  return (
    <div role="tablist" aria-label={label} aria-orientation={orientation} className={className}>
      {items.map((item, i) => {
        const selected = item.id === active;
        return (
          <button
            key={item.id}
            ref={(el) => {
              if (el) buttons.current.set(item.id, el);
              else buttons.current.delete(item.id);
            }}
            type="button"
            role="tab"
            id={tabId(idPrefix, item.id)}
            aria-selected={selected}
            aria-controls={sharedPanel && !selected ? undefined : panelId(idPrefix, item.id)}
            tabIndex={selected ? 0 : -1}
            className={itemClassName}
            data-tab={item.id}
            onClick={() => onSelect(item.id)}
            onKeyDown={(e) => onKeyDown(e, i)}
          >
            {item.icon}
            <span>{item.label}</span>
          </button>
        );
      })}
    </div>
  );
}

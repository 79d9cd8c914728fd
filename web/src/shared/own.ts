// Tables of our own indexed by words that come from data (objective kinds, map ids, hotkey words,
// marker kinds). A plain property read would find inherited members such as "constructor" or
// "__proto__" and hand a function or an object to code that expects a table entry.

/** The table's own entry for `key`, or undefined when the table has none. */
export function ownValue<V>(table: Readonly<Record<string, V>>, key: string): V | undefined {
  return Object.hasOwn(table, key) ? table[key] : undefined;
}

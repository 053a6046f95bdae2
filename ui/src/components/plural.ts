// The singular when English calls the count "one", else the plural.
export function plural(count: number, singular: string, pluralForm = `${singular}s`): string {
  return new Intl.PluralRules("en").select(count) === "one" ? singular : pluralForm;
}

/** What the marks panel's export menu asks for. */
export type ExportKind = 'markdown' | 'pdf';

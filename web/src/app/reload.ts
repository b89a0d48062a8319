/** Loads the page again, which starts the player anew. */
export function reloadPage(): void {
  window.location.reload();
}

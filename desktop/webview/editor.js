// The canvas editor: turns presses on the canvas into edits of one element. It lays out and
// draws nothing itself: it asks the service for the geometry of a root, hit-tests against it,
// previews a drag by asking the service to draw the canvas with the proposed operation, and
// commits one operation when the drag ends.

// The shown document's identity as a cache key prefix: a change of any part empties the cache.
const stateKey = (doc) => (doc ? `${doc.documentId}:${doc.revision}:${doc.assetRevision ?? 0}` : null);

export class CanvasEditor {
  constructor(context) {
    this.context = context;
    this.state = context.state;
    this.geometry = new Map();
    this.geometryState = null;
    this.fonts = [];
  }

  // The page showed another document.
  documentShown() {
    this.resetGeometry();
  }

  // The scene was drawn again: the cache follows the revision shown.
  sceneDrawn() {
    this.resetGeometry();
  }

  resetGeometry() {
    const key = stateKey(this.state.document);
    if (key !== this.geometryState) {
      this.geometry.clear();
      this.geometryState = key;
    }
  }

  // The "get_editor_geometry" answer of a root ({nodes, fonts, revision}) for the shown document,
  // asked once per document, revision and asset revision. An answer that arrives after the shown
  // state moved on fails with "Selection changed"; a failure leaves no entry behind.
  geometryFor(rootId) {
    this.resetGeometry();
    const doc = this.state.document;
    if (!doc) return Promise.reject(new Error('Open a document first.'));
    const shown = this.geometryState;
    const key = `${shown}:${rootId}`;
    const cached = this.geometry.get(key);
    if (cached) return cached.promise;
    const entry = { answer: null, promise: null };
    entry.promise = this.context.request({
      method: 'get_editor_geometry', documentId: doc.documentId, expectedRevision: doc.revision, nodeId: rootId,
    }).then((answer) => {
      if (stateKey(this.state.document) !== shown) throw new Error('Selection changed');
      entry.answer = answer;
      if (Array.isArray(answer?.fonts)) this.fonts = answer.fonts;
      return answer;
    }).catch((error) => {
      if (this.geometry.get(key) === entry) this.geometry.delete(key);
      throw error;
    });
    // Asked ahead of a click, nobody may wait for it: a failure is then only a missing entry.
    entry.promise.catch(() => {});
    this.geometry.set(key, entry);
    return entry.promise;
  }

  // The finished geometry answer of a root, or null while none is at hand.
  cachedGeometry(rootId) {
    this.resetGeometry();
    return this.geometry.get(`${this.geometryState}:${rootId}`)?.answer ?? null;
  }

  // A press handed over by the selection: on a resize handle, or on the only selected element.
  // Answers whether the editor took it (then it owns the pointer until release).
  takePress(event, hit) {
    void event;
    void hit;
    return false;
  }
}

// The list's selection as a pure reducer: the selected ids, the message shown in the reading pane
// (current) with its detail, and the row Shift+click extends from (anchor). The window's store
// applies it at once, so an answer that arrives later is checked against the newest state.

export const NO_SELECTION = Object.freeze({ selection: new Set(), current: null, detail: null, anchor: null });

// Actions:
//   {type: "clear"}                    nothing selected, nothing shown
//   {type: "select", ids, anchor}      the selection and its anchor
//   {type: "open", id}                 the message to show; its old detail stays until the new one
//   {type: "detail", id, detail}       the answer for `id`, taken only while `id` is still current
//   {type: "flag", ids, flag, value}   a flag of the shown detail, when it is among `ids`
export function selectionReducer(state, action) {
  switch (action.type) {
    case "clear":
      return NO_SELECTION;
    case "select":
      return { ...state, selection: new Set(action.ids), anchor: action.anchor ?? null };
    case "open":
      return state.current === action.id ? state : { ...state, current: action.id };
    case "detail":
      return state.current === action.id ? { ...state, detail: action.detail } : state;
    case "flag": {
      const d = state.detail;
      if (!d || !action.ids.includes(d.id) || d[action.flag] === action.value) return state;
      return { ...state, detail: { ...d, [action.flag]: action.value } };
    }
    default:
      return state;
  }
}

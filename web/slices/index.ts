// Long work in the page in slices that let the event loop run between them.
export {
  afterNextPaint,
  mapInSlices,
  runInSlices,
  runWhole,
  type SlicedWork,
  SLICE_BUDGET_MS,
  sliceTimer,
  type SliceTimer,
  yieldToEventLoop,
} from './slices';

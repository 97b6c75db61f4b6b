// The lab's and the prop window's doors; loads them when first opened.
//
// Not built yet: each export answers as a missing part does (it throws
// NotBuilt, or gives the answer of a part that is not there), so the module
// graph loads in its order while the parts are built one by one.

// The prop window's module once loaded; none before.
export let propui = null;

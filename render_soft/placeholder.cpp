// Placeholder: this renderer back end is not built yet; the programs run without drawing.

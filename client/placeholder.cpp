// Placeholder: this subsystem is not built yet; its entry points do nothing.

// Placeholder: the platform stand-ins are not built yet.

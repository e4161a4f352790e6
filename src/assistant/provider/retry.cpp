// Placeholder until its writer lands.

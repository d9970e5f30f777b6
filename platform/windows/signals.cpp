// signals (windows): filled by its owner

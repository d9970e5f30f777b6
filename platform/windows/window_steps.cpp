// window_steps (windows): filled by its owner

// window_steps (linux): filled by its owner

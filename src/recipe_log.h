// Recipe tracking: the record of the recipe each target was last made with, so that a
// target whose recipe changed is remade even when its times say it is up to date.
#pragma once

struct file;

// Recipes are tracked: --track-recipes, or .TRACK_RECIPES as a target.
extern int track_recipes_flag;
// Makefiles too are remade when their recipe changed. Not in a restarted run: a recipe
// that expands differently every time would otherwise restart the program forever.
extern int track_makefile_recipes;

// The record, in the directory the program runs in.
extern const char *const recipe_log_name;

// Whether FILE, up to date by its times, must be remade because the recipe it would run
// now is not the one recorded at its last successful remake (or none was recorded).
bool recipe_changed(struct file *file);

// The expanded recipe lines for FILE's job: those the check above expanded, or freshly
// expanded ones. The caller owns them.
char **recipe_job_lines(struct file *file);

// Records the recipe FILE was just remade or touched with, with success.
void recipe_recorded(struct file *file);

/*
 * Gives scripts a harmless answer for built-ins that belong to other platforms, such as
 * achievements, consoles, Windows tiles and push notifications, so the names exist even though
 * nothing stands behind them. Tables of names and argument counts are bound, one table at a time,
 * to a few tiny callbacks that ignore their arguments and write a constant into the result. A
 * registration function passes its tables to one shared template, which adds each row to the
 * function registry. After that the tables play no part in a call: the registry holds the
 * callback, and the callback alone decides the answer. There is no state here beyond the constant
 * tables, so what matters is which table a name sits in.
 */
#include "app/platform_stubs.h"

#include "core/console.h"
#include "script/function_registry.h"
#include "script/value.h"

namespace {

// Writes the full callback signature that Register passes on as a TRoutine, so a stub body states
// only its answer. Only the result is named; the two instances, the argument count and the
// argument array are left unnamed, which keeps the compiler quiet about unused parameters and also
// means a body written with this macro cannot read its arguments. A stub that must look at an
// argument needs its signature written out. Being a macro, it ignores the namespace around it and
// stays defined to the end of the file.
#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int, RValue*)

// One script name and the argument count it is registered with. The row holds no callback, because
// the answer belongs to the whole table: moving a row from one table to another changes what games
// get back, while its place within a table only changes the order of registration.
struct StubRow {
    // Points at a string literal, which lives as long as the process, so the pointer stays good
    // however long the registry holds on to it. A name built at run time would not give that
    // guarantee. The spelling is what scripts look up, so both "color" and "colour" forms need a
    // row of their own.
    const char* name;
    // Handed to the registry unchanged. For example, achievement_post is added with 2, while
    // winphone_tile_cycle_images is added with -1 because its list of images has no fixed length.
    // The stubs never see the count, so a wrong number here shows up in how the registry treats a
    // call, not in the answer.
    int argc;  // -1: any number
};

// Names bound to the stub that answers 0.
constexpr StubRow kZeroRows[] = {
    {"achievement_available", 0}, {"achievement_post_score", 2}, {"achievement_post", 2},
    {"achievement_increment", 2}, {"achievement_event", 1}, {"achievement_login", 0}, {"achievement_logout", 0},
    {"achievement_reset", 0}, {"achievement_show_achievements", 0}, {"achievement_show", 2},
    {"achievement_show_leaderboards", 0}, {"achievement_load_friends", 0}, {"achievement_load_leaderboard", 4},
    {"achievement_get_pic", 1}, {"achievement_get_info", 1}, {"achievement_load_progress", 0},
    {"achievement_send_challenge", 5}, {"achievement_get_challenges", 0},
    {"achievement_show_challenge_notifications", 3}, {"achievement_login_status", 0}, {"clickable_add", 6},
    {"clickable_add_ext", 8}, {"clickable_change", 4}, {"clickable_change_ext", 5}, {"clickable_delete", 1},
    {"clickable_exists", 1}, {"clickable_set_style", 2}, {"winphone_tile_title", 1}, {"winphone_tile_count", 1},
    {"winphone_tile_back_title", 1}, {"winphone_tile_back_content", 1}, {"winphone_tile_back_content_wide", 1},
    {"winphone_tile_front_image", 1}, {"winphone_tile_front_image_small", 1},
    {"winphone_tile_front_image_wide", 1}, {"winphone_tile_back_image", 1}, {"winphone_tile_back_image_wide", 1},
    {"winphone_tile_background_color", 1}, {"winphone_tile_background_colour", 1}, {"winphone_tile_icon_image", 1},
    {"winphone_tile_small_icon_image", 1}, {"winphone_tile_wide_content", 2}, {"winphone_tile_cycle_images", -1},
    {"winphone_tile_small_background_image", 1}, {"extension_stubfunc_real", 0},
};

// The one name bound to the stub that answers a string with no text.
constexpr StubRow kEmptyStringRows[] = {
    {"extension_stubfunc_string", 0},
};

// Console, store-platform and matchmaking names: the stub that answers -1. One name carries a
// space as the registry has always spelled it; games look it up that way.
constexpr StubRow kMinusOneRows[] = {
    {"ps4_share_screenshot_enable", 1}, {"ps4_share_video_enable", 1}, {"ps4_touchpad_mouse_enable", 1},
    {"ps4_gamepad_reset_color", 1}, {"ps4_gamepad_reset_colour", 1}, {"xboxone_get_user_count", 0},
    {"xboxone_get_user", 1}, {"xboxone_get_activating_user", 1}, {"xboxone_user_is_active", 1},
    {"xboxone_user_is_guest", 1}, {"xboxone_user_is_signed_in", 1}, {"xboxone_user_is_remote", 1},
    {"xboxone_gamedisplayname_for_user", 1}, {"xboxone_appdisplayname_for_user", 1},
    {"xboxone_user_id_for_user", 1}, {"xboxone_agegroup_for_user", 1}, {"xboxone_gamerscore_for_user", 1},
    {"xboxone_reputation_for_user", 1}, {"xboxone_user_for_pad", 1}, {"xboxone_pad_count_for_user", 1},
    {"xboxone_pad_for_user", 2}, {"xboxone_sponsor_for_user", 2}, {"xboxone_show_account_picker", 2},
    {"xboxone_sprite_add_from_gamerpicture", 4}, {"xboxone_show_profile_card_for_user", 2},
    {"xboxone_verify_string_async", 2}, {"xboxone_generate_player_session_id", 0},
    {"xboxone_set_savedata_user", 1}, {"xboxone_get_savedata_user", 0}, {"xboxone_get_file_error", 0},
    {"xboxone_was_terminated", 0}, {"xboxone_is_suspending", 0}, {"xboxone_is_constrained", 0},
    {"xboxone_suspend", 0}, {"xboxone_show_help", 1}, {"xboxone_check_privilege", 3}, {"xboxone_fire_event", -1},
    {"xboxone_get_stats_for_user", -1}, {"xboxone_stats_setup", 2}, {"xboxone_stats_set_stat_real", 3},
    {"xboxone_stats_set_stat_int", 3}, {"xboxone_stats_set_stat_string", 3}, {"xboxone_stats_delete_stat", 2},
    {"xboxone_stats_get_stat", 2}, {"xboxone_stats_get_stat_names", 1}, {"xboxone_stats_add_user", 1},
    {"xboxone_stats_remove_user", 1}, {"xboxone_stats_flush_user", 2}, {"xboxone_stats_get_leaderboard", 6},
    {"xboxone_stats_get_social_leaderboard", 7}, {"xboxone_achievements_set_progress", 3},
    {"xboxone_get_achievement", 2}, {"xboxone_set_rich_presence", 3}, {"xboxone_matchmaking_create", 4},
    {"xboxone_matchmaking_find", 3}, {"xboxone_matchmaking_start", 1}, {"xboxone_matchmaking_stop", 1},
    {"xboxone_matchmaking_session_get_users", 1}, {"xboxone_matchmaking_session_leave", 1},
    {"xboxone_matchmaking_send_invites", 3}, {"xboxone_matchmaking_set_joinable_session", 2},
    {"xboxone_matchmaking_join_invite", 4}, {"xboxone_matchmaking_join_session", 3},
    {"xboxone_matchmaking_set_find_timeout", 1}, {"xboxone_chat_add_user_to_channel", 2},
    {"xboxone_chat_remove_user_from_channel", 2}, {"xboxone_chat_set_muted", 2}, {"xboxone_chat_get_muted", 1},
    {"xboxone_chat_add_user", 1}, {"xboxone_chat_remove_user", 1},
    {"xboxone_chat_set_communication_relationship", 3}, {"xboxone_set_service_configuration_id", 1},
    {"xboxone_read_player_leaderboard", 4}, {"xboxseriesxs_set_high_frame_rate", 1},
    {"xboxseriesxs_get_high_frame_rate", 0}, {"xboxseriesxs_supports_high_frame_rate", 0},
    {"xboxlive_get_user_count", 0}, {"xboxlive_get_user", 1}, {"xboxlive_get_activating_user", 1},
    {"xboxlive_user_is_active", 1}, {"xboxlive_user_is_guest", 1}, {"xboxlive_user_is_signed_in", 1},
    {"xboxlive_user_is_signing_in", 1}, {"xboxlive_user_is_remote", 1}, {"xboxlive_gamedisplayname_for_user", 1},
    {"xboxlive_appdisplayname_for_user", 1}, {"xboxlive_gamertag_for_user", -1}, {"xboxlive_user_id_for_user", 1},
    {"xboxlive_agegroup_for_user", 1}, {"xboxlive_gamerscore_for_user", 1}, {"xboxlive_reputation_for_user", 1},
    {"xboxlive_user_for_pad", 1}, {"xboxlive_pad_count_for_user", 1}, {"xboxlive_pad_for_user", 2},
    {"xboxlive_sponsor_for_user", 2}, {"xboxlive_show_account_picker", 2},
    {"xboxlive_sprite_add_from_gamerpicture", 4}, {"xboxlive_show_profile_card_for_user", 2},
    {"xboxlive_verify_string_async", 2}, {"xboxlive_get_token_and_signature", -1},
    {"xboxlive_generate_player_session_id", 0}, {"xboxlive_read_player_leaderboard", 4},
    {"xboxlive_achievement_show_achievements", 0}, {"xboxlive_achievement_load_friends", 0},
    {"xboxlive_achievement_load_leaderboard", 4}, {"xboxlive_set_savedata_user", 1},
    {"xboxlive_get_savedata_user", 0}, {"xboxlive_get_file_error", 0}, {"xboxlive_fire_event", -1},
    {"xboxlive_get_stats_for_user", -1}, {"xboxlive_stats_setup", 2}, {"xboxlive_stats_set_stat_real", 3},
    {"xboxlive_stats_set_stat_int", 3}, {"xboxlive_stats_set_stat_string", 3}, {"xboxlive_stats_delete_stat", 2},
    {"xboxlive_stats_get_stat", 2}, {"xboxlive_stats_get_stat_names", 1}, {"xboxlive_stats_add_user", 1},
    {"xboxlive_stats_remove_user", 1}, {"xboxlive_stats_flush_user", 2}, {"xboxlive_stats_get_leaderboard", 6},
    {"xboxlive_stats_get_social_leaderboard", 7}, {"xboxlive_achievements_set_progress", 3},
    {"xboxlive_set_rich_presence", 3}, {"xboxlive_matchmaking_create", -1}, {"xboxlive_matchmaking_find", -1},
    {"xboxlive_matchmaking_start", 1}, {"xboxlive_matchmaking_stop", 1},
    {"xboxlive_matchmaking_session_get_users", 1}, {"xboxlive_matchmaking_session_leave", 1},
    {"xboxlive_matchmaking_send_invites", 3}, {"xboxlive_matchmaking_set_joinable_session", 2},
    {"xboxlive_matchmaking_join_invite", 4}, {"xboxlive_matchmaking_join_session", 3},
    {"xboxlive_matchmaking_set_find_timeout", 1}, {"xboxlive_chat_add_user_to_channel", 2},
    {"xboxlive_chat_remove_user_from_channel", 2}, {"xboxlive_chat_set_muted", 2}, {"xboxlive_chat_get_muted", 1},
    {"xboxlive_chat_add_user", 1}, {"xboxlive_chat_remove_user", 1},
    {"xboxlive_chat_set_communication_relationship", 3}, {"xboxlive_set_service_configuration_id", 1},
    {"uwp_was_terminated", 0}, {"uwp_is_suspending", 0}, {"uwp_is_constrained", 0}, {"uwp_suspend", 0},
    {"uwp_show_help", 1}, {"uwp_check_privilege", 3}, {"psn_save_data_backup", 2},
    {"psn_get_leaderboard_score_range", 4}, {"psn_default_user_name", 0}, {"psn_name_for_pad", 1},
    {"psn_account_id_for_pad", 1}, {"psn_unlock_trophy", 2}, {"psn_get_trophy_unlock_state", 1},
    {"psn_init_np_libs", 3}, {"psn_exit_np_libs", 0}, {"psn_get_leaderboard_score", 2},
    {"psn_post_leaderboard_score", 3}, {"psn_post_leaderboard_score_comment", 4}, {"psn_check_np_availability", 2},
    {"psn_tick_error_dialog", 0}, {"psn_get_friends_scores", 4}, {"psn_name_for_user", 1}, {"psn_default_user", 0},
    {"psn_user_for_pad", 1}, {"psn_matchmaking_create_game_session", 0}, {"psn_set_content_restriction", 1},
    {"psn_load_modules", 0}, {"psn_get_avatar_url", 1}, {"psn_get_tus_data", 2}, {"psn_set_tus_data", 4},
    {"psn_get_tus_variable", 2}, {"psn_set_tus_variable", 3}, {"psn_delete_tus_data", 2},
    {"psn_content_restriction_add", 2}, {"psn_mask_profanity", 1}, {"psn_tick", 0}, {"psn_init_trophy", 1},
    {"psn_init_leaderboard", 1}, {"psn_np_status", 1}, {"psn_show_error_dialog", 1},
    {"psn_communication_restriction_status", 1}, {"psn_post_uds_event", 3}, {"matchmaking_reset_create_params", 0},
    {"matchmaking_add_create_param", 2}, {"matchmaking_session_create", 2}, {"matchmaking_session_get_users", 1},
    {"matchmaking_session_get_owner", 1}, {"matchmaking_session_set_closed", 1},
    {"matchmaking_session_set_open", 1}, {"matchmaking_session_set_hidden", 1},
    {"matchmaking_reset_find_params", 0}, {"matchmaking_add_find_param", 3}, {"matchmaking_session_find", 0},
    {"matchmaking_session_join", 1}, {"matchmaking_session_leave", 1}, {"matchmaking_session_update", 1},
    {"matchmaking_start", 2}, {"matchmaking_stop", 0}, {"matchmaking_session_invite_start", 1},
    {"matchmaking_send_invites_no_ui", 4}, {"matchmaking_send_invites", 3}, {"matchmaking_tick_invites", 0},
    {"matchmaking_join_invite", 1}, {"vkx_start_movie_recording", 4}, {"vkx_stop_movie_recording", 1},
    {"vkx_pause_movie_recording", 0}, {"vkx_resume_movie_recording", 0}, {"ps5_share_features_enable", 1},
    {"ps5_share_features_disable", 1}, {"ps5_gamepad_reset_color", 1}, {"ps5_gamepad_reset_colour", 1},
    {"ps5_gamepad_set_vibration_mode", 2}, {"ps5_gamepad_set_trigger_effect_off", 2},
    {"ps5_gamepad_set_trigger_effect_feedback", 3}, {"ps5_gamepad_set_trigger_effect_weapon", 5},
    {"ps5_gamepad_set_trigger_effect_vibration", 5}, {"ps5_gamepad_get_trigger_effect_state", 2},
    {"ps5_set_high_frame_rate", 1}, {"switch_get_operation_mode", 0}, {"switch_get_performance_mode", 0},
    {"switch_set_performance_config", 2}, {"switch_set_cpu_boost_mode", 1}, {"switch_get_performance_config", 1},
    {"switch_language_get_desired_language", 0}, {"switch_set_local_network_mode", 1},
    {"switch_controller_vibration_permitted", 0}, {"switch_controller_show_strap_guide", 0},
    {"switch_controller_support_show", 0}, {"switch_controller_support_set_defaults", 0},
    {"switch_controller_support_set_all", 8}, {"switch_controller_support_set_identification_color", 2},
    {"switch_controller_support_set_identification_colour", 2},
    {"switch_controller_support_set_show_explain_text", 1},
    {"switch_controller_support_set_show_identification_colors", 1},
    {"switch_controller_support_set_show_identification_colours", 1},
    {"switch_controller_support_set_left_justify", 1}, {"switch_controller_support_set_permit_joycon_dual", 1},
    {"switch_controller_support_set_singleplayer_only", 1},
    {"switch_controller_support_set_maintain_connections", 1}, {"switch_controller_support_set_player_min", 1},
    {"switch_controller_support_set_player_max", 1}, {"switch_controller_support_set_explain_text", 2},
    {"switch_controller_support_get_player_count", 0}, {"switch_controller_support_get_selected_id", 0},
    {"switch_controller_joycon_set_holdtype", 1}, {"switch_controller_joycon_get_holdtype", 0},
    {"switch_controller_joycon_left_connected", 1}, {"switch_controller_joycon_right_connected", 1},
    {"switch_controller_set_supported_styles", 1}, {"switch_controller_get_supported_styles", 0},
    {"switch_controller_set_handheld_activation_mode", 1}, {"switch_controller_get_handheld_activation_mode", 0},
    {"switch_controller_vibrate_hd", 6}, {"switch_controller_acceleration", -1},
    {"switch_controller_angular_velocity", -1}, {"switch_controller_direction", -1},
    {"switch_controller_angle", -1}, {"switch_controller_is_at_rest", -1},
    {"switch_controller_get_sixaxis_handle_count", 1}, {"switch_controller_set_gyro_zero_drift_mode", 2},
    {"switch_controller_get_gyro_zero_drift_mode", 3}, {"switch_controller_is_sensor_fusion_enabled", 2},
    {"switch_controller_enable_sensor_fusion", 3}, {"switch_controller_set_sensor_fusion_params", 4},
    {"switch_controller_get_sensor_fusion_params", 2}, {"switch_controller_reset_sensor_fusion_params", 2},
    {"switch_screenshot_disable", 0}, {"switch_screenshot_enable", 0}, {"switch_screenshot_set_orientation", 1},
    {"switch_recording_enable", 0}, {"switch_recording_disable", 0}, {"switch_save_data_mount", 1},
    {"switch_save_data_commit", 0}, {"switch_save_data_unmount", 0}, {"switch_theme_set", 1},
    {"switch_add_ssl_certificate", 2}, {"switch_accounts_get_accounts", 0}, {"switch_accounts_get_nickname", 1},
    {"switch_accounts_get_handle", 1}, {"switch_accounts_open_preselected_user", 0},
    {"switch_accounts_open_user", 1}, {"switch_accounts_close_user", 1}, {"switch_accounts_login_user", 1},
    {"switch_accounts_is_user_open", 1}, {"switch_accounts_is_user_online", 1},
    {"switch_accounts_select_account", -1}, {"switch_accounts_get_online_token", 1},
    {"switch_accounts_network_service_available", 1}, {"switch_irsensor_get_mode", 1},
    {"switch_irsensor_set_mode", 2}, {"switch_accounts_get_netid", 1},
    {"switch_irsensor_common_config_set_all", 5}, {"switch_irsensor_common_config_set_exposure_time", 2},
    {"switch_irsensor_common_config_set_light_target", 2}, {"switch_irsensor_common_config_set_gain", 2},
    {"switch_irsensor_common_config_is_negative_image_used", 2},
    {"switch_irsensor_cluster_config_set_defaults", 1},
    {"switch_irsensor_cluster_config_set_window_of_interest", 5},
    {"switch_irsensor_cluster_config_set_object_pixel_count_min", 2},
    {"switch_irsensor_cluster_config_set_object_pixel_count_max", 2},
    {"switch_irsensor_cluster_config_set_object_intensity_min", 2},
    {"switch_irsensor_cluster_config_set_external_light_filtering", 2},
    {"switch_irsensor_cluster_create_state_buffer", 1}, {"switch_irsensor_moment_config_set_defaults", 1},
    {"switch_irsensor_moment_config_set_window_of_interest", 5},
    {"switch_irsensor_moment_config_set_preprocess", 2},
    {"switch_irsensor_moment_config_set_preprocess_intensity_threshold", 2},
    {"switch_irsensor_moment_create_state_buffer", 1}, {"switch_irsensor_image_config_set_defaults", 1},
    {"switch_irsensor_image_config_set_format", 2}, {"switch_irsensor_image_config_set_orig_format", 2},
    {"switch_irsensor_image_config_set_trimming_format", 2},
    {"switch_irsensor_image_config_set_trimming_start", 3},
    {"switch_irsensor_image_config_set_external_light_filtering", 2},
    {"switch_irsensor_image_create_state_buffers", 1}, {"switch_irsensor_hand_config_set_mode", 2},
    {"switch_irsensor_hand_create_state_buffers", 1}, {"switch_bnvib_load", 1}, {"switch_bnvib_unload", 1},
    {"switch_bnvib_get_value", 2}, {"switch_bnvib_is_looping", 1}, {"switch_bnvib_get_loop_end_position", 1},
    {"switch_bnvib_get_loop_interval", 1}, {"switch_bnvib_get_loop_start_position", 1},
    {"switch_bnvib_get_length", 1}, {"switch_bnvib_get_sampling_rate", 1}, {"switch_matchmaking_start", 1},
    {"switch_matchmaking_stop", 1}, {"switch_matchmaking_session_create", 7},
    {"switch_matchmaking_session_leave", 2}, {"switch_matchmaking_session_find", 3},
    {"switch_matchmaking_session_join", 2}, {"switch_matchmaking_session_autojoin", 7},
    {"switch_gameserver_login_user", 3}, {"switch_gameserver_logout_user", 1},
    {"switch_controller_get_default joycon_assignment", 0}, {"switch_controller_set_default_joycon_assignment", 1},
    {"switch_controller_start_lr_assignment", 0}, {"switch_controller_stop_lr_assignment", 0},
    {"switch_leaderboard_get_scores", -1}, {"switch_leaderboard_post_score", 3},
    {"switch_leaderboard_post_common_data", -1}, {"switch_error_show_os_code", 1},
    {"switch_error_get_os_code_info", 1}, {"switch_error_begin", 0}, {"switch_error_end", 0},
    {"switch_error_set_application_code", 1}, {"switch_error_set_dialog_message", 1},
    {"switch_error_set_fullscreen_message", 1}, {"switch_error_set_language_code", 1},
    {"switch_mount_aoc_content", 0}, {"switch_free_communication_start", 1}, {"switch_free_communication_end", 0},
    {"switch_free_communication_available", 0}, {"switch_check_profanity", 1}, {"switch_mask_profanity", 1},
};

// The Windows 8 store names, then the UWP tile, app-bar and touch-screen names.
constexpr StubRow kWin8Rows[] = {
    {"win8_livetile_tile_notification", 4}, {"win8_livetile_tile_clear", 0},
    {"win8_livetile_badge_notification", 1}, {"win8_livetile_badge_clear", 0}, {"win8_livetile_queue_enable", 1},
    {"win8_appbar_enable", 1}, {"win8_appbar_add_element", 6}, {"win8_appbar_remove_element", 1},
    {"win8_share_image", 3}, {"win8_share_screenshot", 2}, {"win8_share_file", 3}, {"win8_share_url", 3},
    {"win8_share_text", 3}, {"win8_settingscharm_add_entry", 2}, {"win8_settingscharm_add_html_entry", 3},
    {"win8_settingscharm_add_xaml_entry", 4}, {"win8_settingscharm_set_xaml_property", 4},
    {"win8_settingscharm_get_xaml_property", 3}, {"win8_settingscharm_remove_entry", 1}, {"win8_search_enable", 1},
    {"win8_search_disable", 0}, {"win8_search_add_suggestions", 1}, {"win8_device_touchscreen_available", 0},
    {"win8_secondarytile_pin", 8}, {"win8_secondarytile_delete", 1}, {"win8_secondarytile_badge_notification", 2},
    {"win8_livetile_notification_begin", 1}, {"win8_livetile_notification_secondary_begin", 2},
    {"win8_livetile_notification_expiry", 1}, {"win8_livetile_notification_tag", 1},
    {"win8_livetile_notification_text_add", 1}, {"win8_livetile_notification_image_add", 1},
    {"win8_livetile_notification_end", 0},
};

// Kept apart from the Windows 8 rows because the callback prints a different message, and because
// the two sets do not match row for row: uwp_appbar_add_element takes 7 arguments where the win8
// one takes 6, and uwp_livetile_notification_template_add has no win8 twin. Not every uwp_ name is
// here: uwp_suspend, uwp_check_privilege and a few more sit in kMinusOneRows, so they answer -1
// and print nothing. Look in both tables before adding a name, or it would be registered twice.
constexpr StubRow kUwpRows[] = {
    {"uwp_livetile_tile_clear", 0}, {"uwp_livetile_badge_notification", 1}, {"uwp_livetile_badge_clear", 0},
    {"uwp_livetile_queue_enable", 1}, {"uwp_secondarytile_pin", 8}, {"uwp_secondarytile_delete", 1},
    {"uwp_secondarytile_badge_notification", 2}, {"uwp_secondarytile_tile_clear", 1},
    {"uwp_secondarytile_badge_clear", 1}, {"uwp_livetile_notification_begin", 1},
    {"uwp_livetile_notification_secondary_begin", 2}, {"uwp_livetile_notification_expiry", 1},
    {"uwp_livetile_notification_tag", 1}, {"uwp_livetile_notification_text_add", 1},
    {"uwp_livetile_notification_image_add", 1}, {"uwp_livetile_notification_end", 0},
    {"uwp_livetile_notification_template_add", 1}, {"uwp_appbar_enable", 1}, {"uwp_appbar_add_element", 7},
    {"uwp_appbar_remove_element", 1}, {"uwp_device_touchscreen_available", 0},
};

// Push notifications: the stub that answers 0.
constexpr StubRow kPushRows[] = {
    {"push_local_notification", 4}, {"push_get_first_local_notification", 1},
    {"push_get_next_local_notification", 1}, {"push_cancel_local_notification", 1},
    {"push_get_application_badge_number", 0}, {"push_set_application_badge_number", 1},
};

// The shared way for the numeric stubs to answer. The result slot may already hold something when
// a callback is entered, so it is released first and written second. The order matters: releasing
// after the write would throw away the new answer. The value travels as a double, so 0 and -1
// reach the script as reals, not as integers or booleans.
void SetReal(RValue& result, double value) {
    RValue_Free(&result);
    RValue_SetReal(&result, value);
}

// Used for two separate groups, the achievement, clickable and phone tile rows and the push rows,
// so changing this answer changes both. In a script's test 0 reads as "no": achievement_available
// answers 0, and a game that asks first skips its achievement code. It prints nothing, so a game
// may poll it every frame without filling the console.
BUILTIN(F_StubZero) { SetReal(result, 0); }
// Answers -1 so that a script can tell "not available" from a genuine 0, which could be a first
// index or an empty count. For example, a loop that runs i from 0 while i <
// xboxone_get_user_count() compares 0 < -1 and never enters its body. Names that promise text,
// such as psn_name_for_pad, get the same real -1 and not a string.
BUILTIN(F_StubMinusOne) { SetReal(result, -1); }
// Keeps the type of the answer right for a caller that expects text: the script receives a string
// of length 0, which it can join or measure like any other, where a real 0 would be a value of
// another type. It follows the same release-then-write order as SetReal, which it cannot use
// because that helper only writes numbers.
BUILTIN(F_StubEmptyString) {
    RValue_Free(&result);
    RValue_SetString(&result, "");
}
// Unlike the silent stubs, this one tells the developer on the debug console why nothing happened,
// then answers 0. There is no "already said" flag, so the message appears on each call: a game
// that builds a tile with begin, text_add and end prints it three times. The message does not say
// which function was called, since one callback serves the whole table and is not told the name.
BUILTIN(F_StubWin8) {
    g_DebugConsole->Output("Windows8 functionality not supported\n");
    SetReal(result, 0);
}
// The same behaviour as F_StubWin8 with its own wording. It has to be a separate function because
// a callback gets no hint of the row it was reached through, so the text can only be chosen by
// binding another function at registration.
BUILTIN(F_StubUwp) {
    g_DebugConsole->Output("Windows UWP functionality not supported\n");
    SetReal(result, 0);
}

// Taking the table by reference to an array lets the compiler work out N, so adding or removing a
// row needs no count kept by hand. It accepts only a real array: a pointer to rows would lose its
// length and fail to compile. Each table size makes its own instance of the template, which costs
// little because the body is one loop.
template <size_t N>
int Register(const StubRow (&rows)[N], TRoutine callback) {
    // Rows go in table order, all with the same callback. Nothing here looks for a name that is
    // already registered, so keeping names unique across the tables, and against the built-ins of
    // other modules, is up to whoever edits them. The last argument is the same for each row,
    // which is why StubRow has no field for it.
    for (const StubRow& row : rows) Code_Function_Add(row.name, callback, row.argc, 1);
    // The count is the table's length, not a tally of successful additions, since
    // Code_Function_Add's outcome is not looked at. For kPushRows, with its 6 rows, the answer is
    // 6. The cast turns the unsigned size into the int that callers add up.
    return static_cast<int>(N);
}

}  // namespace

// Registers the three silent tables and returns how many rows they hold together, so the caller
// can account for them without knowing the tables. The Windows 8, UWP and push rows are not part
// of this total; they have entry points of their own. It is meant to run once, as a second call
// would add each name again.
int PlatformStubs_RegisterTarnwick() {
    // The running total starts at 45, the rows of kZeroRows, and becomes 46 with the single string
    // row; the length of kMinusOneRows then completes it. The sum follows the tables by itself
    // when rows are added.
    int count = Register(kZeroRows, F_StubZero);
    // A table of one row still goes through Register, so the string stub is counted and added in
    // the same way as the others, and a second text-valued name would need only a new row.
    count += Register(kEmptyStringRows, F_StubEmptyString);
    count += Register(kMinusOneRows, F_StubMinusOne);
    return count;
}

// Adds the UWP rows as well as the Windows 8 ones, despite its name, so leaving this call out
// would make both sets of names unknown to scripts. The row counts that Register returns are
// dropped here because the function reports nothing to its caller.
void InitWin8Functions() {
    Register(kWin8Rows, F_StubWin8);
    Register(kUwpRows, F_StubUwp);
}

// Binds the push names to the same silent zero stub as the achievement rows. A script that
// schedules a notification gets 0 and no console message, and one that asks for the badge number
// reads 0, whatever it set before, because nothing is stored.
void InitPushFunctions() {
    // Written before the rows are added, so a start-up log that stops at this text shows that
    // registration of the push names had been reached. It goes to the log console, whereas the
    // Windows stubs report to the debug console when they are called.
    g_LogConsole->Output("InitPushFunctions...");
    Register(kPushRows, F_StubZero);
}

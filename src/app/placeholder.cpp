// The Qt side of Orvex; its windows arrive with their own files.
